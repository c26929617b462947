#pragma once

namespace camera {

// One visitor made of lambdas, for std::visit.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for clang 16, which does not deduce an aggregate's arguments by itself.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace camera
