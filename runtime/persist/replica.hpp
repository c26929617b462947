#pragma once

// What the store needs of a document beyond the public interface: replaying stored changes and
// a hook that makes every new change durable before the write that produced it returns.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/persist/document.hpp"

namespace persist {

// Receives the changes a commit or merge produced. An error undoes that commit or merge.
using ChangeSink = std::function<std::expected<void, std::string>(std::span<const Change>)>;

class Replica : public Document {
 public:
  // Applies stored changes in order, without passing them to the sink. A change that cannot be
  // used is skipped; the result names each one.
  virtual std::vector<std::string> load(std::span<const Change> changes) = 0;
  virtual void set_sink(ChangeSink sink) = 0;
};

std::unique_ptr<Replica> new_replica(const ActorId& actor);

ActorId random_actor();

}  // namespace persist
