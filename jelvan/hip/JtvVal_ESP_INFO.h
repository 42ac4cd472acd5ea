#pragma once
// ESP_INFO (RFC 5202 section 5.1.1): reserved, KEYMAT index, old SPI, new
// SPI; 16 bytes, length field 5..12 on receipt.
#include <cstdint>

#include "JtvValueBase.h"

namespace jelvan {

class JtvVal_ESP_INFO : public JtvValueBase {
public:
    using Ptr = std::shared_ptr<JtvVal_ESP_INFO>;

    JtvVal_ESP_INFO(const JtvTypeBase& type, std::uint8_t* bytes, std::size_t size);
    JtvVal_ESP_INFO(std::uint16_t keymatIndex, std::uint32_t oldSpi, std::uint32_t newSpi);

    static Ptr create(std::uint16_t keymatIndex, std::uint32_t oldSpi, std::uint32_t newSpi);

    std::uint16_t getKeymatIndex() const;
    std::uint32_t getOldSpi() const;
    std::uint32_t getNewSpi() const;

    const std::string& getName() const override;
};

}  // namespace jelvan
