#pragma once
// The events of the application's wishes and of a decrypted sack: open a link,
// close it, a sack arrived on it.
#include <boost/intrusive_ptr.hpp>
#include <boost/statechart/event.hpp>

namespace jelvan {

template <class E>
class JevNoField : public boost::statechart::event<E> {
public:
    using IPtr = boost::intrusive_ptr<const E>;
    static IPtr create() { return IPtr(new E()); }
};

class JevAppOPEN : public JevNoField<JevAppOPEN> {};
class JevAppCLOSE : public JevNoField<JevAppCLOSE> {};
class JevRecvSack : public JevNoField<JevRecvSack> {};

}  // namespace jelvan
