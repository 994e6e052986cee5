/*
 * Emulates the Windows service manager calls with files in the user's private folder, one
 * registration file per service. ServiceEntryPoint hands out the functions by name; a caller opens
 * the manager, creates or opens a service through that handle, then starts or deletes it through
 * the service handle. Handles are keys of a process-wide table whose entries own a folder
 * descriptor. The registration is not cached: a start reads it again, loads the image it names and
 * brings up either the driver process or the shared virtual port.
 */
#include "service_manager.h"

#include "driver_image.h"
#include "driver_process.h"
#include "private_folder.h"
#include "stand_in_error.h"
#include "virtual_port.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace lptio {

namespace {

// Owns its folder descriptor, so erasing the table entry closes it. FileName stays empty for a
// manager handle.
struct TScEntry {
    bool IsService = false;
    TFd Folder;
    std::string FileName; // the registration, for a service handle
};

// Guards the table and the handle counter. IssueScHandle, FindScHandle and ManagerOfRegistration
// do not lock, so their callers must hold it, and keep it for as long as they use a returned entry
// pointer.
std::mutex gScMutex;
std::map<TSCHandle, TScEntry> gScHandles;
TSCHandle gNextScHandle = 0x5C0000;

// The first handle is 0x5C0004, the start value plus 4; the calls return 0 for failure.
TSCHandle IssueScHandle(TScEntry entry) {
    gNextScHandle += 4;
    gScHandles.emplace(gNextScHandle, std::move(entry));
    return gNextScHandle;
}

// A handle of the other kind counts as not found, so a manager handle cannot start or delete a
// service.
TScEntry* FindScHandle(TSCHandle handle, bool service) {
    const auto found = gScHandles.find(handle);
    if (found == gScHandles.end() || found->second.IsService != service)
        return nullptr;
    return &found->second;
}

// The registration file of a service name, or "" when the name cannot be one.
std::string RegistrationFileName(const char* serviceName) {
    // Refusing a leading dot also keeps out ".." and the .new- names that PublishFile gives its
    // temporary files.
    if (!serviceName || !*serviceName || serviceName[0] == '.' || std::strlen(serviceName) > 256)
        return {};
    std::string name;
    for (const char* c = serviceName; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch < 0x20 || ch == '/' || ch == '\\' || ch == 0x7F)
            return {};
        // Service names do not depend on case.
        name += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch);
    }
    return name + SERVICE_FILE_SUFFIX;
}

// The manager entry behind a handle and the registration file of a service name; nullptr, with
// the last error set, when either is not one.
TScEntry* ManagerOfRegistration(TSCHandle manager, const char* serviceName, std::string& fileName) {
    TScEntry* entry = FindScHandle(manager, false);
    if (!entry) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return nullptr;
    }
    fileName = RegistrationFileName(serviceName);
    if (fileName.empty()) {
        Fail(ERROR_INVALID_NAME_CODE);
        return nullptr;
    }
    return entry;
}

bool HasLineBreak(const char* text) {
    return text && std::strpbrk(text, "\r\n");
}

constexpr std::string_view PATH_FIELD = "path ";

// A registration holds one field per line; the image path comes last and runs to the end of
// the file.
std::string RegistrationText(const char* serviceName, const char* displayName, DWORD type, DWORD start,
                             DWORD error, const char* path) {
    return std::string("name ") + serviceName + "\ndisplay " + (displayName ? displayName : serviceName) +
           "\ntype " + std::to_string(type) + "\nstart " + std::to_string(start) + "\nerror " +
           std::to_string(error) + "\n" + std::string(PATH_FIELD) + path;
}

bool RegisteredImagePath(int folder, const std::string& fileName, std::string& path) {
    TFd file = OpenPrivateFile(folder, fileName.c_str(), O_RDONLY);
    std::string text;
    if (!file || !ReadAll(file.Get(), text, 64 * 1024))
        return false;
    // Creation refuses line breaks in the names, so the first line that begins with the field name
    // is the real path field. In a text ending in "error 1", a line break and "path /a/b", the
    // offset skips the line break and the five characters of "path ", which leaves /a/b.
    const std::size_t field = text.find("\n" + std::string(PATH_FIELD));
    if (field == std::string::npos)
        return false;
    path = text.substr(field + 1 + PATH_FIELD.size());
    return true;
}

TSCHandle LPTIO_WINAPI ServiceOpenSCManagerA(const char* machineName, const char* /*databaseName*/,
                                             DWORD /*desiredAccess*/) {
    // Only the local manager exists; it belongs to the user, who has every right on it.
    if (machineName && *machineName) {
        Fail(ERROR_INVALID_NAME_CODE);
        return 0;
    }
    TFd folder = OpenPrivateFolder(true);
    if (!folder) {
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    }
    const std::lock_guard lock(gScMutex);
    return IssueScHandle({false, std::move(folder), {}});
}

int LPTIO_WINAPI ServiceCloseServiceHandle(TSCHandle handle) {
    const std::lock_guard lock(gScMutex);
    // Closing a manager handle leaves the service handles made from it usable, as each holds its
    // own duplicate of the folder descriptor.
    if (gScHandles.erase(handle) == 0) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return 0;
    }
    return 1;
}

TSCHandle LPTIO_WINAPI ServiceCreateServiceA(TSCHandle manager, const char* serviceName,
                                             const char* displayName, DWORD /*desiredAccess*/,
                                             DWORD serviceType, DWORD startType, DWORD errorControl,
                                             const char* binaryPathName, const char* /*loadOrderGroup*/,
                                             DWORD* /*tagId*/, const char* /*dependencies*/,
                                             const char* /*serviceStartName*/, const char* /*password*/) {
    const std::lock_guard lock(gScMutex);
    std::string fileName;
    TScEntry* entry = ManagerOfRegistration(manager, serviceName, fileName);
    if (!entry)
        return 0;
    // A line break in the display name could begin a line that reads as the path field. The image
    // path may hold one, since it runs to the end of the file.
    if (!binaryPathName || !*binaryPathName || HasLineBreak(displayName) || HasLineBreak(serviceName)) {
        Fail(ERROR_INVALID_PARAMETER_CODE);
        return 0;
    }
    const std::string text =
        RegistrationText(serviceName, displayName, serviceType, startType, errorControl, binaryPathName);
    // The callback refuses replacement, so an existing registration is kept and reported as
    // Exists.
    switch (
        PublishFile(entry->Folder.Get(), fileName.c_str(), text.data(), text.size(), [] { return false; })) {
    case TPublish::Exists:
        Fail(ERROR_SERVICE_EXISTS_CODE);
        return 0;
    case TPublish::Failed:
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    case TPublish::Done:
        break;
    }
    TFd folder(::fcntl(entry->Folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    }
    return IssueScHandle({true, std::move(folder), fileName});
}

TSCHandle LPTIO_WINAPI ServiceOpenServiceA(TSCHandle manager, const char* serviceName,
                                           DWORD /*desiredAccess*/) {
    const std::lock_guard lock(gScMutex);
    std::string fileName;
    TScEntry* entry = ManagerOfRegistration(manager, serviceName, fileName);
    if (!entry)
        return 0;
    // The file is opened only to check it and is closed at once. A link, or a file that others may
    // access, counts as no service.
    if (!OpenPrivateFile(entry->Folder.Get(), fileName.c_str(), O_RDONLY)) {
        Fail(ERROR_SERVICE_DOES_NOT_EXIST_CODE);
        return 0;
    }
    TFd folder(::fcntl(entry->Folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    }
    return IssueScHandle({true, std::move(folder), fileName});
}

int LPTIO_WINAPI ServiceStartServiceA(TSCHandle service, DWORD /*numServiceArgs*/,
                                      const char** /*serviceArgVectors*/) {
    // Held through the whole start. Service handles made from one manager share its open file
    // description, between whose duplicates flock does not exclude, so within the process this
    // mutex is what keeps such starts apart.
    const std::lock_guard handles(gScMutex);
    TScEntry* entry = FindScHandle(service, true);
    if (!entry) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return 0;
    }
    const int folder = entry->Folder.Get();
    std::string imagePath;
    if (!RegisteredImagePath(folder, entry->FileName, imagePath)) {
        // The registration went away while this handle was open.
        Fail(ERROR_SERVICE_MARKED_FOR_DELETE_CODE);
        return 0;
    }
    TDriverImage image;
    if (const DWORD error = LoadDriverImage(imagePath, image); error != ERROR_SUCCESS_CODE) {
        Fail(error);
        return 0;
    }
    // An image with a real base starts the driver process, which lies beside the image; one
    // with only virtual bases brings up the shared virtual port.
    const TFolderLock lock(folder);
    // For /opt/a/b.sys the last slash is at 6, so the first 7 characters, /opt/a/, are kept and
    // the program name is added. Without a slash, npos + 1 wraps to 0 and the program name stands
    // alone.
    const std::string program = imagePath.substr(0, imagePath.rfind('/') + 1) + DRIVER_PROGRAM_NAME;
    // One real base is enough to send the whole image to the driver process; the virtual port gets
    // only the set of virtual bases.
    const DWORD error = image.BasesOf(TBaseKind::Real) != 0
                            ? StartDriverProcess(folder, program, image)
                            : StartVirtualPort(folder, image.BasesOf(TBaseKind::Virtual));
    if (error != ERROR_SUCCESS_CODE) {
        Fail(error);
        return 0;
    }
    return 1;
}

// The handle stays valid and holds only the file name: a later start through it fails, unless the
// service has been registered again under that name, which the handle then reaches.
int LPTIO_WINAPI ServiceDeleteService(TSCHandle service) {
    const std::lock_guard lock(gScMutex);
    TScEntry* entry = FindScHandle(service, true);
    if (!entry) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return 0;
    }
    // Only the registration goes; a driver that runs goes on running until it is stopped.
    if (::unlinkat(entry->Folder.Get(), entry->FileName.c_str(), 0) != 0) {
        Fail(ERROR_SERVICE_MARKED_FOR_DELETE_CODE);
        return 0;
    }
    return 1;
}

} // namespace

// Names are matched exactly, case included, and an unknown one gives nullptr. The caller must cast
// the pointer back to the function's own signature before calling it.
TProc ServiceEntryPoint(std::string_view name) {
    if (name == "OpenSCManagerA")
        return reinterpret_cast<TProc>(&ServiceOpenSCManagerA);
    if (name == "CloseServiceHandle")
        return reinterpret_cast<TProc>(&ServiceCloseServiceHandle);
    if (name == "CreateServiceA")
        return reinterpret_cast<TProc>(&ServiceCreateServiceA);
    if (name == "StartServiceA")
        return reinterpret_cast<TProc>(&ServiceStartServiceA);
    if (name == "OpenServiceA")
        return reinterpret_cast<TProc>(&ServiceOpenServiceA);
    if (name == "DeleteService")
        return reinterpret_cast<TProc>(&ServiceDeleteService);
    return nullptr;
}

} // namespace lptio
