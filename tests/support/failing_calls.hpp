#pragma once
// Makes one system call fail in the calling process, for tests that show what
// the program does when the system refuses it (run it in a forked child).

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

namespace pellorin::testing {

// A filter that gives every call of system call `number` the action `action`.
inline long install_filter(std::uint32_t number, std::uint32_t action, unsigned flags = 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
}

// From now on every call of system call `number` answers `error` in this process.
inline void fail_system_call(std::uint32_t number, std::uint32_t error) {
    if (install_filter(number, SECCOMP_RET_ERRNO | error) != 0) ::_exit(2);
}

// From now on every call of system call `number` by this thread is answered by
// `answer`, given the call's arguments: it answers the call's result, or
// -errno. It runs on a thread of its own that the filter does not reach, so
// it may make the call itself, or part of it (a disk that fills up half way).
inline void answer_system_call(std::uint32_t number, std::function<long(const std::uint64_t* args)> answer) {
    auto listener = std::make_shared<std::atomic<int>>(-1);
    std::thread([listener, answer = std::move(answer)] {
        while (listener->load() < 0) std::this_thread::yield();
        for (;;) {
            seccomp_notif call{};
            if (::ioctl(listener->load(), SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::uint64_t args[6];
            std::copy(std::begin(call.data.args), std::end(call.data.args), args);
            const long result = answer(args);
            seccomp_notif_resp response{};
            response.id = call.id;
            if (result < 0) response.error = static_cast<std::int32_t>(result);
            else response.val = result;
            ::ioctl(listener->load(), SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
    }).detach();
    const long fd = install_filter(number, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
    if (fd < 0) ::_exit(2);
    listener->store(static_cast<int>(fd));
}

// From now on every pread (pread64) that reaches into the bytes from `from` up
// to `to` (offsets and sizes under 4 GiB) answers `error` in this process;
// reads elsewhere go through.
inline void fail_reads_reaching(std::uint32_t from, std::uint32_t to, std::uint32_t error) {
    constexpr std::uint32_t offset_low = offsetof(seccomp_data, args[3]);  // little-endian: the low word first
    constexpr std::uint32_t offset_high = offset_low + 4;
    constexpr std::uint32_t count_low = offsetof(seccomp_data, args[2]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 0, 11),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_high),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, count_low),
        BPF_STMT(BPF_ST, 0),
        BPF_STMT(BPF_LDX | BPF_W | BPF_MEM, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_low),
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),  // where the read ends
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, from, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset_low),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, to, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(2);
}

}  // namespace pellorin::testing
