#include "platform/posix/AtomicExchange.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace lirano {
namespace {

constexpr const char* domain = "AtomicExchange";

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

tl::unexpected<Error> posixFailure(const std::string& what, const std::filesystem::path& path, int err) {
    return fail(domain, err, what + " " + path.string() + ": " + std::strerror(err));
}

// Splits "/a/b/c" into its parent components {"a","b"} and the entry "c";
// false for anything that is not absolute and plain.
bool splitPlainAbsolute(const std::string& path, std::vector<std::string>& parents, std::string& entry) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    std::vector<std::string> components;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        components.push_back(component);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    entry = components.back();
    components.pop_back();
    parents = std::move(components);
    return true;
}

// Opens the folder along `parents` below "/" without following a link in
// any component. Returns the descriptor or sets `err`.
FileDescriptor openParentWithoutLinks(const std::vector<std::string>& parents, int& err) {
    FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        err = errno;
        return FileDescriptor();
    }
    if (parents.empty())
        return root;

    std::string relative;
    for (const auto& component : parents) {
        if (!relative.empty())
            relative += '/';
        relative += component;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0)
        return FileDescriptor(static_cast<int>(fd));
    if (errno != ENOSYS && errno != EPERM) {
        err = errno;
        return FileDescriptor();
    }

    // No openat2 here (an old kernel or a seccomp filter): walk one component
    // at a time. O_PATH | O_NOFOLLOW opens a link itself, so the fstat below
    // sees it and refuses it.
    FileDescriptor current = std::move(root);
    for (const auto& component : parents) {
        FileDescriptor next(::openat(current.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            err = errno;
            return FileDescriptor();
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) {
            err = errno;
            return FileDescriptor();
        }
        if (S_ISLNK(info.st_mode)) {
            err = ELOOP;
            return FileDescriptor();
        }
        if (!S_ISDIR(info.st_mode)) {
            err = ENOTDIR;
            return FileDescriptor();
        }
        current = std::move(next);
    }
    return current;
}

struct OpenedEntry {
    FileDescriptor parent;
    std::string name;
};

Result<OpenedEntry> openEntry(const std::filesystem::path& path) {
    std::vector<std::string> parents;
    std::string name;
    if (!splitPlainAbsolute(path.string(), parents, name))
        return posixFailure("not a plain absolute path", path, EINVAL);
    int err = 0;
    FileDescriptor parent = openParentWithoutLinks(parents, err);
    if (!parent.valid())
        return posixFailure("cannot open the folder of", path, err);
    // renameat2 never follows the final entry, so a link there would be
    // swapped as a link; refuse it as the whole path is meant to be link-free.
    struct stat info {};
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return posixFailure("cannot inspect", path, errno);
    if (S_ISLNK(info.st_mode))
        return posixFailure("refusing a symbolic link at", path, ELOOP);
    return OpenedEntry{std::move(parent), std::move(name)};
}

}  // namespace

Status exchangeEntries(const std::filesystem::path& first, const std::filesystem::path& second) {
    auto a = openEntry(first);
    if (!a)
        return fail(a.error());
    auto b = openEntry(second);
    if (!b)
        return fail(b.error());
    if (::renameat2(a->parent.get(), a->name.c_str(), b->parent.get(), b->name.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        return fail(domain, err, "cannot exchange " + first.string() + " and " + second.string() + ": " + std::strerror(err));
    }
    return {};
}

}  // namespace lirano
