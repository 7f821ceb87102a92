/*
 * Supplies the Windows steps behind UpdaterPlatform. The download goes through WinHTTP into a
 * newly created file. Acceptance requires fileSignatureTrusted plus an exact match of the embedded
 * signer's display name with kUpdatePublisher. The rename is done with MoveFileExW, and the hold
 * is a read handle that shares only reading. The launch tries the desktop shell's own ShellExecute
 * first and ShellExecuteEx second. receiveBody stores the bytes written so far in the shared
 * progress record as the body arrives, so updateProgress can be answered from another thread
 * during a download.
 */
#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <vector>

#include "app/updater.h"
#include "app/updater_win.h"
#include "base/com_win.h"
#include "base/file_trust_win.h"
#include "base/handles_win.h"
#include "base/internet_win.h"
#include "base/known_folder_win.h"
#include "base/log.h"
#include "base/page_command.h"
#include "base/text.h"
#include "base/text_win.h"
#include "maintenance/delete_guard_win.h"

namespace tamsel {
namespace {

bool isFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The timeouts are in milliseconds: 15 s to resolve and to connect, 60 s to send and to receive.
// Their result is not checked.
HINTERNET openSession() {
    std::wstring agent = utf8ToWide(kUpdateUserAgent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    // Windows before 8.1 does not know the automatic proxy type.
    if (!session) {
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (session) WinHttpSetTimeouts(session, 15000, 15000, 60000, 60000);
    return session;
}

// The announced length; 0 when the header is missing or unreadable. Read as
// text: the numeric 64-bit query is not available everywhere.
std::int64_t announcedLength(HINTERNET request) {
    // 64 characters hold any decimal 64-bit length. A longer header makes the query fail, which
    // gives 0.
    wchar_t buffer[64] = {};
    DWORD size = sizeof(buffer);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return 0;
    }
    // size comes back in bytes without the terminator, hence the division by the character size.
    std::wstring text(buffer, size / sizeof(wchar_t));
    return readContentLength(wideToUtf8(text)).value_or(0);
}

// Writes the response body into the open file; "" when it all went in. Only
// a successful read of nothing is the end of the body: a read that fails (the
// connection broke off) is a failed download, never a shorter file.
std::string receiveBody(HINTERNET request, HANDLE file, std::uint64_t& received) {
    UpdateProgressRecord& record = updateProgressRecord();
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD available = 0;
        // Asking for available data is also what waits for the next part of the body. A failure
        // here means the transfer broke off.
        if (!WinHttpQueryDataAvailable(request, &available)) {
            logEvent("updater", "the download broke off while waiting for data", GetLastError());
            return "http_failed";
        }
        if (available == 0) return {};
        // The buffer only grows, and each read asks for exactly the amount reported available.
        if (available > buffer.size()) buffer.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer.data(), available, &read)) {
            logEvent("updater", "the download broke off while reading", GetLastError());
            return "http_failed";
        }
        if (read == 0) return {};
        // Checked before writing, so a body larger than kUpdateMaxBytes fails without the excess
        // reaching the disk, announced length or not.
        if (received + read > static_cast<std::uint64_t>(kUpdateMaxBytes)) return "http_failed";
        DWORD written = 0;
        // A short write counts as a failure, the same as a failed one.
        if (!WriteFile(file, buffer.data(), read, &written, nullptr) || written != read) return "write_failed";
        received += read;
        // Stored after the write, so the record shows bytes actually on disk.
        record.bytes.store(received);
    }
}

InstallerLaunch launchInstaller(const std::wstring& program, const std::wstring& arguments) {
    // The shell route is tried first and ShellExecuteEx only when it fails.
    if (launchUnelevated(program, arguments)) return InstallerLaunch::desktopShell;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No error dialog: it would block the bridge worker until someone answers it.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return InstallerLaunch::shellExecute;
    logEvent("updater", "could not start the installer", GetLastError());
    return InstallerLaunch::none;
}

std::string programFolder() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // n equal to MAX_PATH means a truncated name. Any failure gives "", and the installer then
    // gets no /DIR.
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring path(buffer, n);
    std::size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) return {};
    return wideToUtf8(path.substr(0, cut));
}

}  // namespace

std::wstring updateFolder() {
    std::wstring local = knownFolderPath(FOLDERID_LocalAppData);
    if (local.empty()) return {};
    std::wstring product = joinPath(local, L"Tamsel");
    std::wstring folder = joinPath(product, L"update");
    // Their results are ignored: an existing folder is fine, and isFolder decides whether the path
    // is usable.
    CreateDirectoryW(product.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    return isFolder(folder) ? folder : std::wstring();
}

bool downloadToFile(const std::string& url, const std::wstring& file, std::string& error) {
    UpdateProgressRecord& record = updateProgressRecord();
    // Reset again here, so this function can also be called on its own.
    record.bytes.store(0);
    record.total.store(0);

    std::wstring wideUrl = utf8ToWide(url);
    // WinHttpCrackUrl copies each part into these buffers. Their sizes are in characters, and a
    // part longer than its buffer makes the crack fail, which gives "bad_url".
    wchar_t host[256] = {};
    wchar_t path[2048] = {};
    wchar_t query[2048] = {};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 2048;
    parts.lpszExtraInfo = query;
    parts.dwExtraInfoLength = 2048;
    if (wideUrl.empty() || !WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) || host[0] == L'\0') {
        error = "bad_url";
        return false;
    }
    // The extra info is the query together with any fragment, sent as part of the request target.
    std::wstring target = std::wstring(path, parts.dwUrlPathLength) + std::wstring(query, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // Each handle is opened only when the one before it was, and UniqueInternet closes whichever
    // were opened.
    UniqueInternet session(openSession());
    UniqueInternet connect(session ? WinHttpConnect(session.get(), host, parts.nPort, 0) : nullptr);
    UniqueInternet request(connect ? WinHttpOpenRequest(connect.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                             : nullptr);
    if (!request ||
        !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        error = "http_failed";
        return false;
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status != 200) {
        error = "http_failed";
        return false;
    }
    // 0 when the server did not announce a length, which disables the length check further down.
    std::int64_t total = announcedLength(request.get());
    if (total > kUpdateMaxBytes) {
        error = "http_failed";
        return false;
    }
    record.total.store(total);

    // Whatever stands at the name goes as itself first, and the file is made
    // new: a link planted there (that could not be removed) fails the write
    // instead of leading it into the file it points to.
    deleteEntryItself(file);
    UniqueHandle out(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        error = "write_failed";
        return false;
    }
    std::uint64_t received = 0;
    std::string failure = receiveBody(request.get(), out.get(), received);
    // A failed close also counts as a failed write, but never replaces an earlier failure.
    if (!out.close() && failure.empty()) failure = "write_failed";
    // A body with no bytes at all is refused as "empty".
    if (failure.empty() && received == 0) failure = "empty";
    // A body that ends before its announced length was cut off on the way.
    if (failure.empty() && total > 0 && received != static_cast<std::uint64_t>(total)) {
        logEvent("updater", "the download ended short of its announced length");
        failure = "http_failed";
    }
    if (!failure.empty()) {
        // The file is removed on every failure after it was created, so no partial body is left
        // behind.
        deleteEntryItself(file);
        error = failure;
        return false;
    }
    return true;
}

std::wstring readSignerName(const std::wstring& path) {
    UniqueCertStore store;
    UniqueCryptMsg message;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    // Reads the signature embedded in the file, giving both the certificate store and the signed
    // message. A file without one yields "".
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, store.put(),
                          message.put(), nullptr)) {
        return {};
    }
    std::wstring name;
    DWORD size = 0;
    // The first call only asks for the size of the signer's issuer-and-serial record; the second
    // fills it.
    if (CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::vector<BYTE> info(size);
        if (CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
            // The signer's certificate is found in the file's own store by that record.
            UniqueCertContext cert(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                              CERT_FIND_SUBJECT_CERT, info.data(), nullptr));
            if (cert) {
                DWORD length = CertGetNameStringW(cert.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
                // The length includes the terminating null, so 1 means an empty name. The second
                // call's result is cut back by one to drop the null.
                if (length > 1) {
                    name.assign(length, L'\0');
                    length = CertGetNameStringW(cert.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(),
                                                length);
                    name.resize(length > 0 ? length - 1 : 0);
                }
            }
        }
    }
    return name;
}

std::string verifyInstallerSignature(const std::wstring& path) {
    // Trust is checked first. The signer's name is compared only for a trusted file, exactly and
    // with case.
    if (!fileSignatureTrusted(path)) return "unsigned";
    if (readSignerName(path) != utf8ToWide(kUpdatePublisher)) return "wrong_publisher";
    return {};
}

bool launchUnelevated(const std::wstring& program, const std::wstring& arguments) {
    // COM is set up for this call and undone when the scope ends. Every Released pointer releases
    // its interface in reverse order.
    ApartmentScope apartment;
    Released<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows,
                                reinterpret_cast<void**>(&windows.p)))) {
        return false;
    }
    VARIANT location;
    VariantInit(&location);
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT root;
    VariantInit(&root);
    long window = 0;
    Released<IDispatch> desktop;
    // S_FALSE means no desktop window was found, hence the test for S_OK rather than FAILED.
    if (windows.p->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop.p) != S_OK ||
        !desktop.p) {
        return false;
    }
    Released<IServiceProvider> provider;
    if (FAILED(desktop.p->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider.p)))) return false;
    Released<IShellBrowser> browser;
    if (FAILED(provider.p->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                        reinterpret_cast<void**>(&browser.p)))) {
        return false;
    }
    Released<IShellView> view;
    if (FAILED(browser.p->QueryActiveShellView(&view.p)) || !view.p) return false;
    Released<IDispatch> background;
    if (FAILED(view.p->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background.p))))
        return false;
    Released<IShellFolderViewDual> folderView;
    if (FAILED(background.p->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&folderView.p))))
        return false;
    Released<IDispatch> application;
    if (FAILED(folderView.p->get_Application(&application.p)) || !application.p) return false;
    Released<IShellDispatch2> shell;
    if (FAILED(application.p->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell.p)))) return false;

    Bstr file(program);
    // The variant borrows the Bstr's text without copying, so each Bstr must outlive the
    // ShellExecute call, which it does as a local here.
    auto textVariant = [](Bstr& text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = text.s;
        return v;
    };
    // An empty folder text leaves the working folder to the shell.
    Bstr argumentText(arguments), folderText{std::wstring()}, operationText(L"open");
    VARIANT args = textVariant(argumentText);
    VARIANT folder = textVariant(folderText);
    VARIANT operation = textVariant(operationText);
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    // The desktop's shell dispatch runs ShellExecute, so the installer is started by the shell's
    // process rather than by this one.
    return SUCCEEDED(shell.p->ShellExecute(file.s, args, folder, operation, show));
}

UpdaterPlatform platformUpdater() {
    UpdaterPlatform p;
    p.updateFolder = [] { return wideToUtf8(updateFolder()); };
    p.download = [](const std::string& url, const std::string& file, std::string& error) {
        return downloadToFile(url, utf8ToWide(file), error);
    };
    p.verify = [](const std::string& file) { return verifyInstallerSignature(utf8ToWide(file)); };
    p.replaceFile = [](const std::string& from, const std::string& to) {
        return MoveFileExW(utf8ToWide(from).c_str(), utf8ToWide(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    };
    p.removeFile = [](const std::string& file) { deleteEntryItself(utf8ToWide(file)); };
    p.holdFile = [](const std::string& file) -> std::shared_ptr<void> {
        // Readers may share it; writers, renames and deletes may not.
        UniqueHandle h(CreateFileW(utf8ToWide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return {};
        // The handle is moved into a shared owner and closed when the last copy goes.
        return std::make_shared<UniqueHandle>(std::move(h));
    };
    p.keepHold = [](std::shared_ptr<void> hold) {
        static std::mutex m;
        static std::shared_ptr<void> kept;
        std::lock_guard lock(m);
        // A single slot: a newer hold replaces and so releases the previous one.
        kept = std::move(hold);
    };
    p.programFolder = [] { return programFolder(); };
    p.launch = [](const std::string& program, const std::string& arguments) {
        return launchInstaller(utf8ToWide(program), utf8ToWide(arguments));
    };
    p.quit = [] {
        // Without a registered quit command nothing happens, yet runUpdateApply still reports the
        // launch as started.
        if (auto quit = shellCommandHooks().postQuitCommand) quit();
    };
    return p;
}

}  // namespace tamsel
