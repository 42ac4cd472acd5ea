#pragma once
// The platform resolver: one DNS query of (name, class, type) into answer.
// Returns the answer's length as the resolver reports it (it may exceed
// answerLen when the answer was cut), or a negative value on failure.
#include <cstdint>
#include <string>

namespace jelvan {

int jnsResQuery(const std::string& name, int cls, int type, std::uint8_t* answer, int answerLen);

}  // namespace jelvan
