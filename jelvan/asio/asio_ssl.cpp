// Boost.Asio's TLS functions, compiled once for the programs that use them.
#include <boost/asio/ssl/impl/src.hpp>
