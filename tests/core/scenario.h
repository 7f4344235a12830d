#pragma once
// Runs a stage scenario in a process of its own: the stage's state is the process's, and the
// program ends by ending the process. Used inside EXPECT_EXIT.

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "stage/core/screen.h"
#include "stage/core/stage.h"
#include "stage/platform/headless/headless.h"

namespace stage::testing {

namespace check {

// How a value of a check reads in its failure message: numbers in decimal (and hex when that
// reads better for pixels and codes), text quoted, other printable values as they print.
template <typename T>
std::string Show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_null_pointer_v<T>) {
    return "nullptr";
  } else if constexpr (std::is_pointer_v<T> && !std::is_convertible_v<T, std::string_view>) {
    if (value == nullptr) return "nullptr";
    char address[24];
    std::snprintf(address, sizeof address, "%p", static_cast<const volatile void*>(value));
    return address;
  } else if constexpr (std::is_enum_v<T>) {
    return Show(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T>) {
    std::string text = std::to_string(value);
    bool wide = value > T{9};
    if constexpr (std::is_signed_v<T>) wide = wide || value < T{-9};
    if (wide) {
      char hex[24];
      std::snprintf(hex, sizeof hex, " (0x%llx)",
                    static_cast<unsigned long long>(static_cast<std::make_unsigned_t<T>>(value)));
      text += hex;
    }
    return text;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) return "nullptr";
    }
    return "\"" + std::string(std::string_view(value)) + "\"";
  } else if constexpr (requires(std::ostream & out) { out << value; }) {
    std::ostringstream out;
    out << value;
    return out.str();
  } else {
    return "(a value that does not print)";
  }
}

// The outcome of a check, with the two values of the comparison it made, if it made one.
struct Outcome {
  bool passed;
  std::string values;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
// The left operand of a check's comparison; the comparison operators make the Outcome.
template <typename L>
struct Left {
  const L& lhs;
  template <typename R>
  Outcome Compared(bool passed, const char* op, const R& rhs) const {
    return {passed, Show(lhs) + " " + op + " " + Show(rhs)};
  }
  template <typename R>
  Outcome operator==(const R& rhs) const {
    return Compared(lhs == rhs, "==", rhs);
  }
  template <typename R>
  Outcome operator!=(const R& rhs) const {
    return Compared(lhs != rhs, "!=", rhs);
  }
  template <typename R>
  Outcome operator<(const R& rhs) const {
    return Compared(lhs < rhs, "<", rhs);
  }
  template <typename R>
  Outcome operator<=(const R& rhs) const {
    return Compared(lhs <= rhs, "<=", rhs);
  }
  template <typename R>
  Outcome operator>(const R& rhs) const {
    return Compared(lhs > rhs, ">", rhs);
  }
  template <typename R>
  Outcome operator>=(const R& rhs) const {
    return Compared(lhs >= rhs, ">=", rhs);
  }
  // A check of a value alone, or of `a && b` and `a || b`: the values of a part are not shown.
  template <typename R>
  Outcome operator&&(const R& rhs) const {
    return {static_cast<bool>(lhs) && static_cast<bool>(rhs), ""};
  }
  template <typename R>
  Outcome operator||(const R& rhs) const {
    return {static_cast<bool>(lhs) || static_cast<bool>(rhs), ""};
  }
  operator Outcome() const { return {static_cast<bool>(lhs), ""}; }
};
#pragma GCC diagnostic pop

// `a == b && c` after the first comparison: only its values are known.
inline Outcome operator&&(const Outcome& first, bool rest) {
  return {first.passed && rest, first.passed ? "" : first.values};
}
inline Outcome operator||(const Outcome& first, bool rest) {
  return {first.passed || rest, ""};
}

struct Start {
  template <typename L>
  Left<L> operator<=(const L& lhs) const {
    return Left<L>{lhs};
  }
};

// Ends the scenario's process with exit code 3 and a message on standard error.
inline void Report(const Outcome& outcome, const char* text, const char* file, int line) {
  if (outcome.passed) return;
  std::fprintf(stderr, "SCENARIO_CHECK failed at %s:%d: %s\n", file, line, text);
  if (!outcome.values.empty()) std::fprintf(stderr, "  with %s\n", outcome.values.c_str());
  std::fflush(stderr);
  _exit(3);
}

}  // namespace check

// Fails the scenario's process with a message on standard error that shows the condition and,
// for a comparison, the two values it compared. Leave `&&` and `||` out of a check where the
// values matter: the values of their parts are not shown.
#define SCENARIO_CHECK(cond)                                                                \
  do {                                                                                      \
    _Pragma("GCC diagnostic push")                                                          \
        _Pragma("GCC diagnostic ignored \"-Wparentheses\"")::stage::testing::check::Report( \
            ::stage::testing::check::Start{} <= cond, #cond, __FILE__, __LINE__);           \
    _Pragma("GCC diagnostic pop")                                                           \
  } while (0)

inline constexpr std::uint32_t kTestWindow = 0x52010001;

inline ControlRef Ref(std::uint32_t control) {
  return ControlRef{kTestWindow, control};
}

// A window with `controls` after its own record; `created` runs as its created event.
WindowDefinition TestWindow(std::vector<ControlDefinition> controls, Handler created);

ControlDefinition Control(Kind kind, std::uint32_t id, const char* name, Rect place,
                          std::uint32_t flags = 0, PropertyBlock properties = {},
                          std::vector<EventBinding> events = {});

// Boots a headless backend (simulated time, 1920 x 1080 unless given) with `definitions` and
// runs InitStage, LoadWindow(kTestWindow) and the event loop, then the end procedure.
[[noreturn]] void RunScenario(std::vector<WindowDefinition> definitions,
                              HeadlessBackend* backend = nullptr);

}  // namespace stage::testing
