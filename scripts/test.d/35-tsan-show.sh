# The core stage's tests and three whole simulated shows under ThreadSanitizer, in build-tsan-show:
# the user-interface thread, the five workers, the sound threads and the end procedure that
# parks the workers. The shows run as processes of their own (the fault runner), not as death
# tests, which ThreadSanitizer does not follow reliably. Last, the X11 presenter, whose thread
# copies what the user-interface thread drew, on a virtual X server.
set -euo pipefail
build=build-tsan  # shared with the sound's ThreadSanitizer stage
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
# -O1 and line tables only, as in the AddressSanitizer stage: about half the compile time.
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DSHOW_SANITIZE=thread -DSHOW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel 2 --target core_tests fault_show \
  x11_presenter_test

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
ctest --test-dir "$build" --output-on-failure --parallel 2 -R '^(Stage|Scenario|Core)' \
  --timeout 300
show=$build/tests/faults/fault_show
status=0
# The three shows at once: each mostly waits for its threads to hand work to one another.
runs=(
  "0"                                  # the whole show, to the countdown's end
  "0 --stall-audio-after 5 --esc-at 100000"  # audio hung mid-clip; Esc during the burst
  "255 --fatal-at 70000"               # a fatal report from a worker during the rain
)
pids=()
for i in "${!runs[@]}"; do
  read -r -a args <<<"${runs[$i]}"
  # A small screen: the threads and their timeline are the same, the drawing is cheaper.
  timeout -k 5 300 "$show" --size 800x600 "${args[@]:1}" 2>"$build/tsan-show-$i.err" &
  pids+=($!)
done
for i in "${!runs[@]}"; do
  read -r -a args <<<"${runs[$i]}"
  code=0
  wait "${pids[$i]}" || code=$?
  if [ "$code" -ne "${args[0]}" ]; then
    echo "FAILED ($code, expected ${args[0]}): fault_show ${args[*]:1}"
    err=$build/tsan-show-$i.err
    grep -A30 "WARNING: ThreadSanitizer" "$err" | head -60 || tail -20 "$err"
    status=1
  else
    echo "ok: fault_show ${args[*]:1}"
  fi
done
. tests/e2e/xvfb.sh
start_xvfb
trap stop_xvfb EXIT
ctest --test-dir "$build" --output-on-failure -R '^X11Presenter' --timeout 120 || status=1
exit $status
