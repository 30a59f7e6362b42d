// The thin line between two rows of the settings summary, in the brand's
// delimiter colour (a highlighted row paints its delimiters in the accent).
#pragma once

#include "widgets/object.h"

namespace VexaInstaller {

class Delimiter : public WTLWidgets::Object {
public:
    explicit Delimiter(WTLWidgets::Object* parent);
    ~Delimiter() override = default;

    // Back to the brand's delimiter colour.
    void ResetColor();
};

}  // namespace VexaInstaller
