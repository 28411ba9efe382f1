// console_var: a console variable declared once, where its module uses it.
//
// One declaration owns the value with its name, default, bounds, flags and a one-line description,
// and registers it with the console:
//
//     CONSOLE_VAR(float, r_dao_smooth, 1.0f, 0.01f, 10.0f, cmd_var, "ambient occlusion: smoothing rate");
//     CONSOLE_VAR(int32_t, r_gi, 1, 0, 1, cmd_var, "global illumination on (1) or off (0)");
//     CONSOLE_VAR(bool, r_wire, false, cmd_var, "wireframe drawing on or off");
//
// The module reads `r_dao_smooth.get()`, or `r_dao_smooth` wherever a float is wanted; another file
// that reads it declares `extern console_var<float> r_dao_smooth;`. Only console lines change it
// (and through them the configuration and the options menus). Kinds: float (a cmd_float), int32_t
// (a cmd_integer) and bool (a cmd_on_off over a byte), each with that command's texts, range check
// and tips.
//
// The value is constant-initialised: it holds its default from program load on, so it reads right
// in any static initialiser of any file, before the console exists, and at exit after the command
// has left the console. The command object that the console runs points at the value; it registers
// while the declaring file's statics are initialised, in declaration order, and removes itself at
// exit. A default outside its bounds does not compile.
//
// Reads are plain loads, as for every console variable: lines write under the console's execution
// lock, modules read without it.
#pragma once

#include "core/console/cmd_base.h"

#include <cstdint>
#include <type_traits>

template <class T> class console_var_command;

namespace console_var_detail {

// Not constexpr: reaching it in a constant-initialised declaration makes that declaration fail to
// compile.
inline void default_outside_bounds() {}

template <class T> struct kind;
template <> struct kind<float> {
    using command = cmd_float;
    using storage = float;
};
template <> struct kind<int32_t> {
    using command = cmd_integer;
    using storage = int32_t;
};
template <> struct kind<bool> {
    using command = cmd_on_off;
    using storage = uint8_t; // what cmd_on_off points at
};

} // namespace console_var_detail

template <class T> class console_var {
  public:
    static constexpr bool is_on_off = std::is_same_v<T, bool>;

    constexpr console_var(const char* name, T def, T min, T max, uint8_t flags,
                          const char* description) requires(!is_on_off)
        : value_(def), name_(name), description_(description), def_(def), min_(min), max_(max),
          flags_(flags) {
        if (!(min <= def && def <= max)) console_var_detail::default_outside_bounds();
    }
    constexpr console_var(const char* name, bool def, uint8_t flags,
                          const char* description) requires(is_on_off)
        : value_(def ? 1 : 0), name_(name), description_(description), def_(def), min_(false), max_(true),
          flags_(flags) {}

    console_var(const console_var&) = delete;
    console_var& operator=(const console_var&) = delete;

    T get() const {
        if constexpr (is_on_off)
            return value_ != 0;
        else
            return value_;
    }
    operator T() const { return get(); }

    const char* name() const { return name_; }
    const char* description() const { return description_; }
    T default_value() const { return def_; }
    T min() const { return min_; }
    T max() const { return max_; }
    uint8_t flags() const { return flags_; }

  private:
    friend class console_var_command<T>;
    typename console_var_detail::kind<T>::storage value_;
    const char* name_;
    const char* description_;
    T def_, min_, max_;
    uint8_t flags_;
};

// The console's side of a console_var: the variable's command, pointing at its value.
template <class T> class console_var_command final : public console_var_detail::kind<T>::command {
    using command = typename console_var_detail::kind<T>::command;

  public:
    explicit console_var_command(console_var<T>& v) requires(!console_var<T>::is_on_off)
        : command(v.name(), &v.value_, v.min(), v.max(), v.flags()), description_(v.description()) {}
    explicit console_var_command(console_var<T>& v) requires(console_var<T>::is_on_off)
        : command(v.name(), &v.value_, v.flags()), description_(v.description()) {}

    const char* description() const override { return description_; }

  private:
    const char* description_;
};

// Declares the variable `var` (console name "var") and its command. Arguments after the name are
// those of console_var's constructor: default, min, max, flags, description (bool: default, flags,
// description).
#define CONSOLE_VAR(type, var, ...)                                                                          \
    constinit console_var<type> var{#var, __VA_ARGS__};                                                      \
    static console_var_command<type> var##_console_command(var)
