#pragma once
// Makes one system call fail in the calling process, for tests that show what
// the program does when the system refuses it (run it in a forked child).

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace pellorin::testing {

// From now on every call of system call `number` answers `error` in this process.
inline void fail_system_call(std::uint32_t number, std::uint32_t error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(2);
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
