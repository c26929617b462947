#pragma once

// Tests of refused writes run as root on CI, where permission bits would not refuse anything.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace test_support {

// Runs f where permission bits hold: as root, on a thread without the capabilities that
// override them (capabilities belong to each thread, so the rest of the process keeps them).
inline void with_permission_checks(const std::function<void()>& f) {
  if (::geteuid() != 0) return f();
  std::thread thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      caps[cap / 32].effective &= ~(1u << (cap % 32));
    }
    ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0);
    f();
  });
  thread.join();
}

}  // namespace test_support
