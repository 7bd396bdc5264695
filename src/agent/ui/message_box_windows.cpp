#include "agent/ui/message_box.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "agent/ui/ui_texts.hpp"
#include "agent/ui/win_api.hpp"
#include "base/utf.hpp"

namespace orlo {

using namespace winui;

namespace {

constexpr UINT kOnTop = MB_SETFOREGROUND | MB_TOPMOST;

// A box that closes by itself after `ms` milliseconds where the system has
// MessageBoxTimeoutW; elsewhere one that waits for the user.
int timedBox(const std::string& text, const std::string& caption, UINT flags, DWORD ms) {
    const std::u16string t = u16(text), c = u16(caption);
    if (auto* timed = api::MessageBoxTimeoutW.get()) return timed(nullptr, wide(t), wide(c), flags, 0, ms);
    return api::MessageBoxW(nullptr, wide(t), wide(c), flags);
}

DWORD wholeMilliseconds(Duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    return static_cast<DWORD>(std::clamp<std::int64_t>(ms, 0, 0xFFFFFFFE));
}

}  // namespace

std::u16string u16(std::string_view text) {
    const auto cut = text.substr(0, text.find('\0'));
    // Cut at the first NUL, the only thing toUtf16 refuses.
    return toUtf16(cut).value_or(std::u16string());
}

std::uintptr_t onOwnThread(std::function<std::uintptr_t()> call) {
    std::uintptr_t result = 0;
    std::thread box([&] { result = call(); });
    box.join();
    return result;
}

int Message(std::string_view text, bool isError) {
    const std::u16string t = u16(text), caption = u16("Orlo Support");
    const UINT flags = MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION) | kOnTop;
    return static_cast<int>(
        onOwnThread([&] { return static_cast<std::uintptr_t>(api::MessageBoxW(nullptr, wide(t), wide(caption), flags)); }));
}

bool confirm(std::string_view question) {
    const std::u16string t = u16(question), caption = u16("Orlo Support");
    const UINT flags = MB_YESNO | MB_ICONQUESTION | kOnTop;
    return onOwnThread([&] {
               return static_cast<std::uintptr_t>(api::MessageBoxW(nullptr, wide(t), wide(caption), flags));
           }) == IDYES;
}

bool askConsent(const std::string& name, Duration limit) {
    const std::string text = consentQuestion(name);
    const std::string caption = "Orlo Support – Verbindungsanfrage";
    const UINT flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | kOnTop;
    const DWORD ms = wholeMilliseconds(limit);
    const auto answer = onOwnThread([&] { return static_cast<std::uintptr_t>(timedBox(text, caption, flags, ms)); });
    return answer == IDYES;
}

void notify(const std::string& text) {
    std::thread([text] {
        onOwnThread([&] {
            return static_cast<std::uintptr_t>(
                timedBox(text, "Orlo Support – Fernwartung beendet", MB_OK | MB_ICONINFORMATION | kOnTop, 60000));
        });
    }).detach();
}

}  // namespace orlo
