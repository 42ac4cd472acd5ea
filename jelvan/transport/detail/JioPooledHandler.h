#pragma once
// A completion handler whose operation memory comes from JioBufPool's size
// classes. Boost.Asio 1.74 keeps one recycled block per thread, so with a
// receive and sends outstanding at once every other operation would reach
// the heap; the per-packet operations of the endpoints use this instead
// (through Asio's allocation hooks, found by argument-dependent lookup).
#include <cstddef>
#include <utility>

#include "JioBufPool.h"

namespace jelvan {
namespace jio_detail {

template <class F>
struct PooledHandler {
    F f;

    template <class... A>
    void operator()(A&&... args) {
        f(std::forward<A>(args)...);
    }
    friend void* asio_handler_allocate(std::size_t n, PooledHandler*) { return poolAlloc(n); }
    friend void asio_handler_deallocate(void* p, std::size_t n, PooledHandler*) { poolFree(p, n); }
};

template <class F>
PooledHandler<F> pooled(F f) {
    return PooledHandler<F>{std::move(f)};
}

}  // namespace jio_detail
}  // namespace jelvan
