# The suite's tests again with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, in
# build-asan. Any report aborts the test that made it; leaks fail at the process's exit.
set -euo pipefail
build=build-asan
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# -O1 and line tables only: the sanitizers report with file and line, and the build takes a
# fraction of an optimised build with full debugging information. With clang where installed
# (the fuzz stage's compiler): GCC's undefined-behaviour checks made a file of the stage's core
# take twice as long to compile (controls.cpp: 17.8 s of processor time against clang's 8.7).
compilers=()
if command -v clang++ >/dev/null && [ ! -f "$build/CMakeCache.txt" ]; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
cmake -S . -B "$build" "${generator[@]}" "${compilers[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DSHOW_SANITIZE=address,undefined -DSHOW_BUILD_BENCH=OFF >/dev/null
# Only what the tests below run: the media regeneration, the media generator's own tests and
# the real-display runs check no code of ours that these do not reach, and cost minutes here.
targets=(core_tests draw_tests picture_tests sound_tests sdl_audio_tests show_tests
  show_sender_tests media_test show_headless_tests birthday_preview_tests x11_desktop_test
  fault_show)
cmake --build "$build" --parallel 2 --target "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="exitcode=23:suppressions=$PWD/tests/faults/lsan.supp"
# A show runs several times slower here. The main build runs Esc at 200 moments and refuses
# every picture in turn; here Esc comes only at the edges (one in each scene and kind of delay)
# and one picture of each scene is refused, on a small screen.
export FAULT_COUNT=0 FAULT_QUICK=1 FAULT_SIZE=800x600
ctest --test-dir "$build" --output-on-failure --parallel 2 --label-exclude long \
  -E "(_NOT_BUILT$|^media_regenerate$|^e2e_)" --timeout 300
