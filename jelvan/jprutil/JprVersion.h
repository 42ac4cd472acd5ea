#pragma once
// Library and protocol version numbers, shown in the start-up line and in
// every broken-invariant report.
namespace jelvan {
constexpr int kLibVersionMajor = 0;
constexpr int kLibVersionMinor = 60;
constexpr int kLibVersionPatch = 4;
constexpr int kProtoVersionMajor = 0;
constexpr int kProtoVersionMinor = 40;
constexpr int kProtoVersionPatch = 12;
}  // namespace jelvan
