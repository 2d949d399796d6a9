// SPDX-License-Identifier: MIT
// The Windows Event Log as the host's administrator's log: the source "pbxlink" in the
// Application log, its registration for Event Viewer, and the sink a service's run reports to.
#include <windows.h>

#include <string>
#include <system_error>

#include "host/event_log.h"

namespace pbxhost {
namespace {

// The one message of the executable's message table (event_messages.mc): "%1", the entry's text.
constexpr DWORD kEventTextMessage = 1;
constexpr const wchar_t* kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\pbxlink";
// EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE
constexpr DWORD kTypesSupported = 7;

std::string ErrorText(LONG code) {
    return std::system_category().message(static_cast<int>(code)) + " (error " + std::to_string(code) + ")";
}

class WindowsEventLog : public EventSink {
public:
    explicit WindowsEventLog(HANDLE source) : source_(source) {}
    ~WindowsEventLog() override { DeregisterEventSource(source_); }
    WindowsEventLog(const WindowsEventLog&) = delete;
    WindowsEventLog& operator=(const WindowsEventLog&) = delete;

protected:
    void Write(EventLogType type, const std::u16string& text) override {
        // ReportEventW may be called from any thread with the one handle. A failure (a full log
        // that may not be overwritten) has nowhere else to be told.
        const wchar_t* strings[] = {reinterpret_cast<const wchar_t*>(text.c_str())};
        ReportEventW(source_, static_cast<WORD>(type), 0, kEventTextMessage, nullptr, 1, 0, strings, nullptr);
    }

private:
    HANDLE source_;
};

}  // namespace

ServiceEventLog::ServiceEventLog(bool service) {
    if (!service) return;
    // Without the registry's source (a copied executable never installed) the entries are kept
    // still; Event Viewer then shows their text as an insertion string of an unknown message.
    const HANDLE source = RegisterEventSourceW(nullptr, kEventSourceName);
    if (!source) {
        Warn("cannot report to the Windows Event Log: " + ErrorText(static_cast<LONG>(GetLastError())));
        return;
    }
    sink_ = std::make_unique<WindowsEventLog>(source);
    SetEventSink(sink_.get());
}

ServiceEventLog::~ServiceEventLog() {
    if (sink_) SetEventSink(nullptr);
}

bool RegisterEventLogSource(const std::wstring& exePath, std::string& error) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        error = "cannot register the event source pbxlink: " + ErrorText(rc);
        return false;
    }
    const DWORD bytes = static_cast<DWORD>((exePath.size() + 1) * sizeof(wchar_t));
    rc = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(exePath.c_str()),
                        bytes);
    if (rc == ERROR_SUCCESS)
        rc = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                            sizeof kTypesSupported);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        error = "cannot register the event source pbxlink: " + ErrorText(rc);
        return false;
    }
    return true;
}

bool UnregisterEventLogSource(std::string& error) {
    const LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return true;
    error = "cannot remove the event source pbxlink: " + ErrorText(rc);
    return false;
}

}  // namespace pbxhost
