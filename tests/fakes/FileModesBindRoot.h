#pragma once
// Makes file modes hold for the calling thread even when it runs as root:
// while an instance lives, the thread's effective capabilities lack
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so a file of mode 0 cannot be
// opened by anyone. Capabilities belong to each thread on Linux, so other
// threads of the test keep theirs; the destructor gives them back (they stay
// in the permitted set). For an ordinary user this changes nothing.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lirano::testing {

class FileModesBindRoot {
public:
    FileModesBindRoot() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~FileModesBindRoot() {
        if (active_)
            (void)::syscall(SYS_capset, &header_, saved_);
    }
    FileModesBindRoot(const FileModesBindRoot&) = delete;
    FileModesBindRoot& operator=(const FileModesBindRoot&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

}  // namespace lirano::testing
