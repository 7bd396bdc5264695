// System functions looked up by name on first use, from the system directory
// only (included only by *_windows.cpp files).
#pragma once

#include <windows.h>

#include <mutex>
#include <type_traits>

namespace orlo {

// An export of a DLL loaded from the system directory only (never from the
// program's folder or the current directory); null when either is missing.
void* systemProc(const wchar_t* dll, const char* name);

// A system function looked up by name the first time it is called. Calling
// one that does not exist sets ERROR_PROC_NOT_FOUND and returns 0, which
// every caller already treats as the call's failure.
template <class Fn>
class SysProc {
public:
    constexpr SysProc(const wchar_t* dll, const char* name) : dll_(dll), name_(name) {}

    Fn* get() const {
        std::call_once(once_, [this] { fn_ = reinterpret_cast<Fn*>(systemProc(dll_, name_)); });
        return fn_;
    }

    template <class... A>
    auto operator()(A... args) const {
        using R = std::invoke_result_t<Fn*, A...>;
        Fn* fn = get();
        if (fn == nullptr) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R{};
            }
        }
        return fn(args...);
    }

private:
    const wchar_t* dll_;
    const char* name_;
    mutable std::once_flag once_;
    mutable Fn* fn_ = nullptr;
};

}  // namespace orlo

// Declares `name` as the system function of that name in `dll` (a file name in
// the system directory), looked up on first use.
#define ORLO_SYSPROC(dll, name) inline const ::orlo::SysProc<decltype(::name)> name{dll, #name}
