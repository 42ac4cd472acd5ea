// Boost.Asio's non-template functions, compiled once for the whole tree.
#include <boost/asio/impl/src.hpp>
