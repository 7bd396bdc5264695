// The one translation unit that holds the compiled parts of Asio (with TLS),
// Beast and Boost.URL; everything else includes their headers only.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/url/src.hpp>
