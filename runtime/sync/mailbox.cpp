/*
 * Sets and reads the mailbox's broken mark, pairing a release store with acquire loads.
 */
#include "runtime/sync/mailbox.hpp"

namespace runtime::sync {

void MailboxLock::mark_broken() noexcept { broken_.store(true, std::memory_order_release); }

bool MailboxLock::is_broken() const noexcept { return broken_.load(std::memory_order_acquire); }

}  // namespace runtime::sync
