// SPDX-License-Identifier: MIT
// The Windows service's commands: its registration with the Service Control Manager (with its
// recovery actions and its database's access list), start, stop, status and removal, and
// `service-run`, the process the SCM starts, which reports the run's states through
// ServiceSession.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/console_text.h"
#include "common/utf8_path.h"
#include "host/commands.h"
#include "host/db_path.h"
#include "host/diagnostics.h"
#include "host/event_log.h"
#include "host/library.h"
#include "host/service_account.h"
#include "host/service_control.h"
#include "host/signals.h"
#include "host/store.h"

namespace pbxhost {
namespace {

// Carries out the service commands. ServiceCommand picks install, uninstall, start or status by
// o.serviceAction and takes anything else as stop. Install prepares the data directory and the
// database, checks the account's access to both, puts a copy of the program beside them and only
// then registers the command line; Uninstall and Status later read that line back from the SCM to
// find the files. In the service process, ServiceRunCommand fills a ServiceProcess, points
// g_process at it and gives its thread to the dispatcher, which runs ServiceMain on another;
// ServiceMain and OnControl share the session pointer under the process's lock.
std::wstring Wide(const std::string& utf8) { return pbxtools::PathFromUtf8(utf8).wstring(); }
std::string Utf8(const std::wstring& wide) { return pbxtools::Utf8FromPath(std::filesystem::path(wide)); }

// On Windows the system category turns Win32 codes into the system's own message text. The number
// is added so that the error can be looked up whatever language the text is in: code 5 ends in
// "(error 5)".
std::string ErrorText(DWORD code) {
    return std::system_category().message(static_cast<int>(code)) + " (error " + std::to_string(code) + ")";
}

// Owns one SC_HANDLE, the manager's or a service's, and closes it at the end of its scope, so the
// commands can return early anywhere. Null means that the open failed.
class Handle {
public:
    explicit Handle(SC_HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_) CloseServiceHandle(h_);
    }
    // The source is left null, or both destructors would close the same handle.
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    SC_HANDLE h_;
};

std::string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A full buffer means the path was cut off: on success n leaves out the terminating null
        // and so is smaller than the buffer. The buffer then doubles, 260, 520, 1040 and so on,
        // until the path fits.
        if (n < buffer.size()) return Utf8(std::wstring(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

// The first call, with no buffer, returns the length with the terminating null; the second returns
// it without, which is the length the string is built from. The path must be absolute because the
// SCM does not start the service in the directory of the console that installed it. When Windows
// cannot resolve the path it comes back unchanged.
std::string FullPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::vector<wchar_t> buffer(n);
    n = GetFullPathNameW(wide.c_str(), n, buffer.data(), nullptr);
    return n == 0 ? path : Utf8(std::wstring(buffer.data(), n));
}

// The service's database: --db, else %ProgramData%\pbxlink\hotel.db.
std::string ServiceDatabase(const Options& o, bool& isDefault) {
    // Told to the caller because Install puts its own access list on the default directory even
    // when that exists already.
    isDefault = o.database.empty();
    if (!isDefault) return FullPath(o.database);
    const DatabaseEnvironment env = ProcessDatabaseEnvironment();
    std::string root = env.programData && !env.programData->empty() ? *env.programData : "C:\\ProgramData";
    // The variable may be written with or without a trailing backslash; root is not empty here, so
    // back() is valid.
    if (root.back() != '\\') root += '\\';
    return root + kWindowsDatabase;
}

// Replaces the DACL of path with the one sddl describes. PROTECTED_DACL_SECURITY_INFORMATION also
// cuts inheritance, so entries of the parent directory stop applying. Owner, group and audit list
// are passed as null and stay as they were.
bool Protect(const std::string& path, const std::string& sddl, std::string& error) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        error = "cannot make the access list: " + ErrorText(GetLastError());
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    // Points into sd and is not freed by itself; sd must therefore live until
    // SetNamedSecurityInfoW has returned.
    PACL dacl = nullptr;
    bool ok = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present;
    if (ok) {
        std::wstring wide = Wide(path);
        const DWORD rc = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, dacl, nullptr);
        // This call returns its error code instead of leaving it for GetLastError.
        if (rc != ERROR_SUCCESS) {
            error = "cannot set the access list of " + path + ": " + ErrorText(rc);
            ok = false;
        }
    } else {
        error = "the access list has no DACL";
    }
    LocalFree(sd);
    return ok;
}

// The access list of a file or directory as SDDL, read back with GetFileSecurityW; empty with
// the reason in error when it cannot be read.
std::string ReadAccessList(const std::string& path, std::string& error) {
    const std::wstring wide = Wide(path);
    DWORD needed = 0;
    // Asks only for the size. The call is expected to fail for want of a buffer, so its result is
    // not looked at; needed staying 0 is the sign that the path itself could not be read.
    GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0) {
        error = "cannot read the access list of " + path + ": " + ErrorText(GetLastError());
        return {};
    }
    std::vector<unsigned char> buffer(needed);
    if (!GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed)) {
        error = "cannot read the access list of " + path + ": " + ErrorText(GetLastError());
        return {};
    }
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
        error = "cannot read the access list of " + path + ": " + ErrorText(GetLastError());
        return {};
    }
    // The conversion allocated text with LocalAlloc, so it is copied first and then given to
    // LocalFree.
    std::string sddl = Utf8(text);
    LocalFree(text);
    return sddl;
}

// The account's SID as SDDL takes it: the well-known alias, else looked up on this machine.
bool AccountSid(const ServiceAccount& account, std::string& sid, std::string& error) {
    if (!account.sid.empty()) {
        sid = account.sid;
        return true;
    }
    const std::wstring name = Wide(account.name);
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    // Called without buffers to learn both sizes; a SID size of 0 means that the name was not
    // found.
    LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0) {
        error = "there is no account " + account.name + " on this computer: " + ErrorText(GetLastError());
        return false;
    }
    std::vector<unsigned char> buffer(sidSize);
    // The domain is not used afterwards, but the lookup fails without room for it.
    std::vector<wchar_t> domain(domainSize + 1);
    if (!LookupAccountNameW(nullptr, name.c_str(), buffer.data(), &sidSize, domain.data(), &domainSize, &use)) {
        error = "cannot look up the account " + account.name + ": " + ErrorText(GetLastError());
        return false;
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(buffer.data(), &text)) {
        error = "cannot write the SID of " + account.name + ": " + ErrorText(GetLastError());
        return false;
    }
    sid = Utf8(text);
    LocalFree(text);
    return true;
}

// Whether the account's service process can use the data directory (directory true) or the
// database, by the access list as read back: empty when it can, else why not.
std::string AccountAccessProblem(const ServiceAccount& account, const std::string& sid, const std::string& path,
                                 bool directory, std::string& sddl) {
    std::string error;
    sddl = ReadAccessList(path, error);
    // An access list that cannot be read counts as a problem, with the reason as its text. The
    // sddl read is handed out in either case, since Install prints the directory's at its end.
    if (sddl.empty()) return error;
    auto list = ParseDaclSddl(sddl, error);
    if (!list) return "cannot read the access list of " + path + " (" + sddl + "): " + error;
    const std::string problem = directory ? DataDirectoryProblem(*list, sid, account.name, "the data directory " + path)
                                          : DataFileProblem(*list, sid, account.name, "the database " + path);
    return problem.empty() ? "" : problem + " (its access list: " + sddl + ")";
}

// Wine runs every Windows account as its one Unix user and keeps no access lists: it reads back
// one made from the file's Unix mode, which says nothing of what an account may do there.
bool UnderWine() {
    // Wine's ntdll exports wine_get_version and Windows' own does not. Every Win32 process has
    // ntdll loaded, so asking for the module is enough and there is no reference to release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Deletes the file, trying for a few seconds while a stopping service's process still holds it.
bool DeleteSoon(const std::string& path) {
    const std::wstring wide = Wide(path);
    // 50 tries with 200 ms after each make about 10 s at most. A file or directory that is already
    // gone counts as deleted; every other error is tried again, whatever its cause.
    for (int tries = 0; tries < 50; ++tries) {
        if (DeleteFileW(wide.c_str())) return true;
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return true;
        Sleep(200);
    }
    return false;
}

// The words complete a sentence of the form "it is ..." in the messages of Stop, Start and Status.
const char* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return "stopped";
        case SERVICE_START_PENDING: return "starting";
        case SERVICE_STOP_PENDING: return "stopping";
        case SERVICE_RUNNING: return "running";
        case SERVICE_CONTINUE_PENDING: return "continuing";
        case SERVICE_PAUSE_PENDING: return "pausing";
        case SERVICE_PAUSED: return "paused";
        default: return "in an unknown state";
    }
}

// ERROR_SERVICE_SPECIFIC_ERROR only says that the real status is in dwServiceSpecificExitCode. A
// service that ended with its own status 3 thus reads "exit 3", while a Win32 code such as 5 goes
// through ErrorText.
std::string ExitText(const SERVICE_STATUS& s) {
    if (s.dwWin32ExitCode == 0) return "exit 0";
    if (s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) return "exit " + std::to_string(s.dwServiceSpecificExitCode);
    return ErrorText(s.dwWin32ExitCode);
}

// Polls until the service leaves the pending state; false after timeoutMs.
bool WaitWhile(SC_HANDLE service, DWORD pending, SERVICE_STATUS& s, int timeoutMs) {
    // The state is asked before each sleep, so a change already made returns at once; with 60000
    // it is asked up to 301 times around 300 sleeps. True says only that the pending state was
    // left, not which state came next, so callers look at s. False also covers a failed query.
    for (int waited = 0;; waited += 200) {
        if (!QueryServiceStatus(service, &s)) return false;
        if (s.dwCurrentState != pending) return true;
        if (waited >= timeoutMs) return false;
        Sleep(200);
    }
}

// Says the failure itself, so callers only test the handle and return. The error code is saved
// first because it also decides whether the hint about an administrator's console is added.
Handle OpenManager(DWORD access) {
    Handle scm(OpenSCManagerW(nullptr, nullptr, access));
    if (!scm) {
        const DWORD e = GetLastError();
        Fail("cannot open the Service Control Manager: " + ErrorText(e) +
             (e == ERROR_ACCESS_DENIED ? "; run this from an administrator's console" : ""));
    }
    return scm;
}

// The caller names the rights it needs, so that Status, for one, works without the right to stop
// or delete the service.
Handle OpenTheService(SC_HANDLE scm, DWORD access) {
    Handle service(OpenServiceW(scm, Wide(kServiceName).c_str(), access));
    if (!service) {
        const DWORD e = GetLastError();
        Fail(e == ERROR_SERVICE_DOES_NOT_EXIST
                 ? std::string("the service ") + kServiceName + " is not installed"
                 : std::string("cannot open the service ") + kServiceName + ": " + ErrorText(e));
    }
    return service;
}

// The steps that can refuse the install all come before CreateServiceW, so a refused install
// registers no service, though a directory or database made on the way stays. Once the service
// exists, later trouble is only warned about. An account that cannot be resolved is a usage error;
// the other failures return kExitFailure.
int Install(const Options& o, const std::vector<std::string>& raw) {
    std::string error;
    const auto account = ResolveServiceAccount(o.serviceAccount, error);
    if (!account) {
        Fail(error);
        return kExitUsage;
    }
    bool isDefault = false;
    const std::string db = ServiceDatabase(o, isDefault);
    const std::string exe = ExecutablePath();
    if (exe.empty()) {
        Fail("cannot tell this program's path: " + ErrorText(GetLastError()));
        return kExitFailure;
    }
    Handle scm = OpenManager(SC_MANAGER_CREATE_SERVICE);
    if (!scm) return kExitFailure;
    // Before anything is made: a second install would only fail after it.
    if (Handle(OpenServiceW(scm.get(), Wide(kServiceName).c_str(), SERVICE_QUERY_STATUS))) {
        Fail(std::string("the service ") + kServiceName + " is installed already; 'service uninstall' it first");
        return kExitFailure;
    }
    std::string sid;
    if (!AccountSid(*account, sid, error)) {
        Fail(error);
        return kExitFailure;
    }

    // The data directory holds the database, its journals and lock, and the trace files: the
    // driver writes those beside the running program, so the service runs a copy of this program
    // kept there, and loads the driver from this program's own directory. A directory made here,
    // and the default one always, gets the access list of the account, SYSTEM and the
    // Administrators only; one the administrator chose and made keeps its own, and is checked.
    const std::filesystem::path dbPath = pbxtools::PathFromUtf8(db);
    const std::string dir = pbxtools::Utf8FromPath(dbPath.parent_path());
    std::error_code ec;
    // Must be read before MakeDatabaseDirectory, after which a new directory could not be told
    // from one that was there. With --db D:\data\hotel.db and D:\data existing, protect is false;
    // with D:\data missing it is true.
    const bool dirWasThere = std::filesystem::is_directory(dbPath.parent_path(), ec);
    const bool protect = isDefault || !dirWasThere;
    // The database is made now, by the administrator, so that the front desk's commands find it
    // before the service first starts.
    if (!MakeDatabaseDirectory(db, error)) {
        Fail("cannot create the data directory for " + db + ": " + error);
        return kExitFailure;
    }
    // Done before Store::Open, so that the database is created in a directory that is already
    // restricted.
    if (protect && !Protect(dir, DataDirectorySddl(sid), error)) {
        Fail(error);
        return kExitFailure;
    }
    // Under Wine the check is made and said, and the install goes on: any account may use the files.
    const bool wine = UnderWine();
    // Returns 0 when the install may go on and kExitFailure when it must end, so both callers give
    // up only on a result other than 0.
    const auto refuse = [&](const std::string& problem) {
        if (wine) {
            Warn("by the access list Wine reads back, " + problem +
                 "; Wine keeps no access lists and runs every account as its Unix user, so the service is "
                 "installed all the same");
            return 0;
        }
        Fail("the service could not use its data: " + problem +
             "; the service is not installed (choose another --db or --account, or give the account full "
             "control of the directory)");
        return kExitFailure;
    };
    std::string dirSddl, dbSddl;
    // The list is read back even when Protect has just set it: what counts is what the file system
    // kept, not what was asked for.
    if (const std::string problem = AccountAccessProblem(*account, sid, dir, true, dirSddl); !problem.empty()) {
        if (refuse(problem) != 0) return kExitFailure;
    }
    // Also read before the step that changes it, since Store::Open creates the file.
    const bool dbWasThere = std::filesystem::exists(dbPath, ec);
    if (!Store::Open(db, Store::Mode::Create, error)) {
        Fail(error);
        return kExitFailure;
    }
    // Only a database that was there already, in a directory whose list is kept, keeps its own
    // access list. A new file, or one in a directory protected above, gets the service's.
    if ((protect || !dbWasThere) && !Protect(db, DataFileSddl(sid), error)) {
        Fail(error);
        return kExitFailure;
    }
    if (const std::string problem = AccountAccessProblem(*account, sid, db, false, dbSddl); !problem.empty()) {
        if (refuse(problem) != 0) return kExitFailure;
    }

    const std::string image = pbxtools::Utf8FromPath(dbPath.parent_path() / "pbxlink-host.exe");
    // Compares the files themselves, not the spelling of their paths. When no copy exists yet the
    // result is false, with the error going to ec, and the copy is made; when install is run from
    // the copy itself, it is not copied onto itself.
    const bool imageIsThis = std::filesystem::equivalent(pbxtools::PathFromUtf8(exe), pbxtools::PathFromUtf8(image),
                                                         ec);
    if (!imageIsThis) {
        // FALSE lets the copy replace a pbxlink-host.exe that is already in the directory.
        if (!CopyFileW(Wide(exe).c_str(), Wide(image).c_str(), FALSE)) {
            Fail("cannot copy " + exe + " to " + image + ": " + ErrorText(GetLastError()));
            return kExitFailure;
        }
        if (!Protect(image, ServiceImageSddl(sid), error)) {
            Fail(error);
            DeleteSoon(image);
            return kExitFailure;
        }
    }
    const std::string library = pbxtools::Utf8FromPath(pbxtools::PathFromUtf8(exe).parent_path() / DriverFileName());
    // The image's path is quoted because it may hold spaces, at which the SCM would otherwise
    // split it. The database goes in as resolved above, not as typed, and InstalledCommandLine
    // takes this same line apart again.
    const std::string command = "\"" + image + "\" " + WindowsCommandLine(ServiceRunArguments(raw, db, library));
    // The full access asked for here is used below: changing the configuration needs
    // SERVICE_CHANGE_CONFIG, and setting restart actions needs SERVICE_START as well.
    Handle service(CreateServiceW(scm.get(), Wide(kServiceName).c_str(), Wide(kServiceDisplayName).c_str(),
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, Wide(command).c_str(), nullptr, nullptr, nullptr,
                                  Wide(account->name).c_str(), L""));
    if (!service) {
        const DWORD e = GetLastError();
        // The check near the start cannot rule out another install finishing in between, so the
        // same answer is given here too.
        Fail(e == ERROR_SERVICE_EXISTS
                 ? std::string("the service ") + kServiceName + " is installed already; 'service uninstall' it first"
                 : "cannot install the service: " + ErrorText(e));
        // Only a copy made by this run is taken back; when the image is this very program it
        // stays.
        if (!imageIsThis) DeleteSoon(image);
        return kExitFailure;
    }
    if (!RegisterEventLogSource(Wide(exe), error))
        Warn(error + "; Event Viewer shows the service's entries without their text");
    // The structure takes a pointer to writable characters, hence a named string that outlives the
    // call.
    std::wstring description = Wide(kServiceDescription);
    SERVICE_DESCRIPTIONW text{description.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text))
        Warn("cannot set the service's description: " + ErrorText(GetLastError()));
    // After a failure: restarted after 10 s, again after 10 s, then every 60 s; the count starts
    // afresh after a day without one.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    // The period is in seconds, the delays in the actions are in milliseconds. The SCM repeats the
    // last action for failures beyond the list, which is what makes the 60 s delay go on.
    failure.dwResetPeriod = 86400;
    failure.cActions = sizeof actions / sizeof actions[0];
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        Warn("cannot set the service's recovery actions: " + ErrorText(GetLastError()));
    // Windows Vista and later apply them also when the run stops itself with an error (it reports
    // STOPPED with its exit status); Windows XP knows no such setting and restarts only after a
    // crash.
    SERVICE_FAILURE_ACTIONS_FLAG onError{TRUE};
    // Unlike for the two settings before it, a failure here is passed over without a warning,
    // since on Windows XP it is the expected result.
    ChangeServiceConfig2W(service.get(), 4 /* SERVICE_CONFIG_FAILURE_ACTIONS_FLAG */, &onError);

    pbxtools::PrintText(stdout, "installed the service %s (%s), run as %s: %s\n", kServiceName, kServiceDisplayName,
                        account->name.c_str(), command.c_str());
    pbxtools::PrintText(stdout, "database %s\n", db.c_str());
    if (protect)
        pbxtools::PrintText(stdout,
                            "data directory %s, with the trace files: for %s, SYSTEM and Administrators only (%s)\n",
                            dir.c_str(), account->name.c_str(), DataDirectorySddl(sid).c_str());
    else
        pbxtools::PrintText(stdout, "data directory %s, with the trace files: its access list as it was\n",
                            dir.c_str());
    pbxtools::PrintText(stdout, "its access list read back: %s\n", dirSddl.c_str());
    return 0;
}

// A service that is not running is a success, and quietWhenStopped only drops the message.
// kExitFailure does not mean that the service still runs: it is also the result when the service
// stopped but reported an error, so a caller that needs to know must ask for the state again, as
// Uninstall does.
int Stop(SC_HANDLE service, bool quietWhenStopped) {
    SERVICE_STATUS s{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &s)) {
        const DWORD e = GetLastError();
        if (e == ERROR_SERVICE_NOT_ACTIVE) {
            if (!quietWhenStopped) pbxtools::PrintText(stdout, "the service %s is not running\n", kServiceName);
            return 0;
        }
        Fail("cannot stop the service: " + ErrorText(e));
        return kExitFailure;
    }
    if (!WaitWhile(service, SERVICE_STOP_PENDING, s, 60000) || s.dwCurrentState != SERVICE_STOPPED) {
        Fail(std::string("the service did not stop within 60 s; it is ") + StateName(s.dwCurrentState));
        return kExitFailure;
    }
    pbxtools::PrintText(stdout, "stopped the service %s (%s)\n", kServiceName, ExitText(s).c_str());
    return s.dwWin32ExitCode == 0 ? 0 : kExitFailure;
}

// The installed command line's arguments (the executable first); empty when it cannot be read.
std::vector<std::string> InstalledCommandLine(SC_HANDLE service) {
    DWORD needed = 0;
    // A size query like the one in ReadAccessList: only needed matters here.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<unsigned char> buffer(needed);
    // The strings that config points to lie in the same buffer, so the buffer must outlive each
    // use of them.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed) || !config->lpBinaryPathName) return {};
    int argc = 0;
    // Undoes the quoting, so a path with spaces comes back as one argument. The array and its
    // strings are one block, which a single LocalFree releases.
    LPWSTR* argv = CommandLineToArgvW(config->lpBinaryPathName, &argc);
    if (!argv) return {};
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
    LocalFree(argv);
    return args;
}

std::string InstalledImage(SC_HANDLE service) {
    const auto args = InstalledCommandLine(service);
    return args.empty() ? "" : args.front();
}

int Uninstall() {
    Handle scm = OpenManager(SC_MANAGER_CONNECT);
    if (!scm) return kExitFailure;
    // One right for each step: DELETE to remove the service, SERVICE_STOP to stop it,
    // SERVICE_QUERY_STATUS to wait for that, and SERVICE_QUERY_CONFIG to read the image's path.
    Handle service = OpenTheService(scm.get(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!service) return kExitFailure;
    SERVICE_STATUS s{};
    if (QueryServiceStatus(service.get(), &s) && s.dwCurrentState != SERVICE_STOPPED) {
        // A service that stopped with an error makes Stop fail too, yet it can be removed. The
        // state is therefore asked again, and only a service seen to be still up ends the command.
        if (Stop(service.get(), true) == kExitFailure && QueryServiceStatus(service.get(), &s) &&
            s.dwCurrentState != SERVICE_STOPPED)
            return kExitFailure;
    }
    // Read before DeleteService, while the registration that holds the command line is still
    // there.
    const std::string image = InstalledImage(service.get());
    if (!DeleteService(service.get())) {
        Fail("cannot remove the service: " + ErrorText(GetLastError()));
        return kExitFailure;
    }
    if (std::string error; !UnregisterEventLogSource(error)) Warn(error);
    pbxtools::PrintText(stdout, "removed the service %s (the database stays)\n", kServiceName);
    // The service's copy of the program, which `service install` made in the data directory; never
    // this program itself.
    std::error_code ec;
    const std::filesystem::path imagePath = pbxtools::PathFromUtf8(image);
    // The name check keeps a service registered with some other executable from having that file
    // deleted. An empty image, when the command line could not be read, skips the clean-up.
    if (!image.empty() && imagePath.filename() == "pbxlink-host.exe" &&
        !std::filesystem::equivalent(imagePath, pbxtools::PathFromUtf8(ExecutablePath()), ec)) {
        if (DeleteSoon(image))
            pbxtools::PrintText(stdout, "removed the service's copy of the program, %s\n", image.c_str());
        else
            Warn("cannot remove the service's copy of the program, " + image + ": " + ErrorText(GetLastError()));
    }
    return 0;
}

// Returns 0 only when the service was seen running or was running already; having the SCM accept
// the request is not enough.
int Start() {
    Handle scm = OpenManager(SC_MANAGER_CONNECT);
    if (!scm) return kExitFailure;
    Handle service = OpenTheService(scm.get(), SERVICE_START | SERVICE_QUERY_STATUS);
    if (!service) return kExitFailure;
    if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD e = GetLastError();
        if (e == ERROR_SERVICE_ALREADY_RUNNING) {
            pbxtools::PrintText(stdout, "the service %s is running already\n", kServiceName);
            return 0;
        }
        Fail("cannot start the service: " + ErrorText(e));
        return kExitFailure;
    }
    SERVICE_STATUS s{};
    if (!WaitWhile(service.get(), SERVICE_START_PENDING, s, 60000)) {
        Fail("the service has not finished starting within 60 s");
        return kExitFailure;
    }
    // A service that fails early goes from starting straight to stopped, which ends the wait as
    // well; the exit text then tells how it ended.
    if (s.dwCurrentState != SERVICE_RUNNING) {
        Fail(std::string("the service did not start: it is ") + StateName(s.dwCurrentState) + " (" + ExitText(s) +
             "); 'status' and 'events' tell why");
        return kExitFailure;
    }
    pbxtools::PrintText(stdout, "started the service %s\n", kServiceName);
    return 0;
}

// The installed command line's --db and --journal.
void InstalledFiles(SC_HANDLE service, std::string& db, std::string& journal) {
    const auto args = InstalledCommandLine(service);
    // Begins after the executable and ends one short of the last argument, so args[i + 1] exists
    // and a flag without a value at the end is ignored. If a flag is repeated the last one counts;
    // one that is absent leaves its output as it was.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--db") db = args[i + 1];
        if (args[i] == "--journal") journal = args[i + 1];
    }
}

int Status(const Options& given) {
    Handle scm = OpenManager(SC_MANAGER_CONNECT);
    if (!scm) return kExitFailure;
    Handle service = OpenTheService(scm.get(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (!service) return kExitFailure;
    SERVICE_STATUS s{};
    if (!QueryServiceStatus(service.get(), &s)) {
        Fail("cannot ask the service's state: " + ErrorText(GetLastError()));
        return kExitFailure;
    }
    // The temporary string behind c_str() lives until PrintText has returned; kept in a pointer
    // variable before the call, it would be gone.
    pbxtools::PrintText(stdout, "service: %s is %s%s\n", kServiceName, StateName(s.dwCurrentState),
                        s.dwCurrentState == SERVICE_STOPPED ? (" (last " + ExitText(s) + ")").c_str() : "");
    // Puts the service's line out before StatusCommand starts, so that it keeps its place ahead of
    // whatever follows.
    std::fflush(stdout);
    Options o = given;
    std::string journal;
    // The installed journal is taken only together with the installed database. With --db given,
    // it would belong to another database, so the journal then comes from --journal or from the
    // database's name.
    if (o.database.empty()) InstalledFiles(service.get(), o.database, journal);
    if (o.database.empty()) {
        bool isDefault = false;
        o.database = ServiceDatabase(given, isDefault);
    }
    // The order is --journal, the installed command line, then the name made from the database:
    // C:\data\hotel.db gives C:\data\hotel.db.charge-journal.
    o.journal = !o.journal.empty() ? o.journal : !journal.empty() ? journal : o.database + ".charge-journal";
    DatabaseLocation db;
    db.path = o.database;
    db.source = DatabaseLocation::Source::Flag;
    return StatusCommand(o, db);
}

// The one service of this process, for the SCM's callbacks.
struct ServiceProcess {
    Options options;
    std::string builtLibrary;
    // Stays a failure until RunCommand returns, so a ServiceMain that gives up early does not look
    // like a clean exit.
    int exitStatus = kExitFailure;
    // Guards session and the calls made on it, which come both from ServiceMain's thread and from
    // the one that delivers controls.
    CRITICAL_SECTION lock;
    SERVICE_STATUS_HANDLE handle = nullptr;
    // Points to an object on ServiceMain's stack and is set only while that object lives; null
    // before and after.
    ServiceSession* session = nullptr;
};
// The SCM hands ServiceMain nothing but its start arguments, so the options reach it through this
// pointer. OnControl gets the same object as its context instead.
ServiceProcess* g_process = nullptr;

// Turns the session's reports into SetServiceStatus calls. The status handle is not owned: Windows
// has no call to close one.
class Win32ServiceControl : public ServiceControl {
public:
    explicit Win32ServiceControl(SERVICE_STATUS_HANDLE handle) : handle_(handle) {}
    void Report(const ServiceStatusReport& r) override {
        SERVICE_STATUS s{};
        s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        s.dwCurrentState = static_cast<DWORD>(r.state);
        // The SCM delivers only the controls accepted here, so while this is 0 a request to stop
        // is refused before it reaches OnControl.
        s.dwControlsAccepted = r.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        s.dwWin32ExitCode = r.win32ExitCode;
        // The SCM heeds this field only when dwWin32ExitCode is ERROR_SERVICE_SPECIFIC_ERROR, the
        // same rule by which ExitText reads it back.
        s.dwServiceSpecificExitCode = r.serviceExitCode;
        s.dwCheckPoint = r.checkPoint;
        s.dwWaitHint = r.waitHintMs;
        SetServiceStatus(handle_, &s);
    }

private:
    SERVICE_STATUS_HANDLE handle_;
};

// Runs while ServiceMain's thread is busy in RunCommand. The lock is held over both the test and
// the call, so the session cannot be destroyed between them. Without a session, or when the
// session does not take the control, the SCM is told that it is not implemented.
DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* process = static_cast<ServiceProcess*>(context);
    EnterCriticalSection(&process->lock);
    const bool taken = process->session && process->session->Control(control);
    LeaveCriticalSection(&process->lock);
    return taken ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    ServiceProcess& p = *g_process;
    // Comes first because the handle it returns is needed for each status report. Controls may
    // arrive from here on; until the session is set, OnControl turns them away.
    p.handle = RegisterServiceCtrlHandlerExW(Wide(kServiceName).c_str(), &OnControl, &p);
    if (!p.handle) return;
    Win32ServiceControl control(p.handle);
    // The stop and shutdown controls set the flag Ctrl-C sets, which the driver's StopRequested reads.
    ServiceSession session(control, &RequestStopSignal);
    // Setting the session and making its first report under one hold of the lock keeps a control
    // from reaching the session before Starting().
    EnterCriticalSection(&p.lock);
    p.session = &session;
    session.Starting();
    LeaveCriticalSection(&p.lock);
    // The service's work happens inside this call, so the lock must not be held across it, or
    // OnControl would block and no stop could get through. The callback takes the lock just for
    // its own report.
    p.exitStatus = RunCommand(p.options, p.builtLibrary, [&] {
        EnterCriticalSection(&p.lock);
        session.Running();
        LeaveCriticalSection(&p.lock);
    });
    // The last report and the clearing of the pointer belong together: a control that comes later
    // finds no session, instead of one that ends with this function.
    EnterCriticalSection(&p.lock);
    session.Finished(p.exitStatus);
    p.session = nullptr;
    LeaveCriticalSection(&p.lock);
}

}  // namespace

int ServiceCommand(const Options& o, const std::vector<std::string>& raw) {
    if (o.serviceAction == "install") return Install(o, raw);
    if (o.serviceAction == "uninstall") return Uninstall();
    if (o.serviceAction == "start") return Start();
    if (o.serviceAction == "status") return Status(o);
    // Reached by any action not named above, so a new action needs its own test before this line,
    // or it would stop the service.
    Handle scm = OpenManager(SC_MANAGER_CONNECT);
    if (!scm) return kExitFailure;
    Handle service = OpenTheService(scm.get(), SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service) return kExitFailure;
    return Stop(service.get(), false);
}

int ServiceRunCommand(const Options& options, const std::string& builtLibrary) {
    // Static, so that g_process and the context given to OnControl stay valid beyond this
    // function's own frame.
    static ServiceProcess process;
    process.options = options;
    process.builtLibrary = builtLibrary;
    InitializeCriticalSection(&process.lock);
    // Must be set, with the lock ready, before the dispatcher starts, since ServiceMain
    // dereferences it at once.
    g_process = &process;
    std::wstring name = Wide(kServiceName);
    // The table ends with a null entry and wants a writable name, which has to last while the
    // dispatcher runs.
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), &ServiceMain}, {nullptr, nullptr}};
    // Holds this thread until the service has stopped. In a process the SCM did not start it fails
    // at once, and that case gets its own message because typing the command in a console leads
    // there.
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD e = GetLastError();
        Fail(e == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                 ? "'service-run' is for the Service Control Manager; start the service with 'service start', "
                   "or serve from a console with 'run'"
                 : "cannot reach the Service Control Manager: " + ErrorText(e));
        return kExitFailure;
    }
    return process.exitStatus;
}

}  // namespace pbxhost
