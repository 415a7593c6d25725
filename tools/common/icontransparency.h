// The colour that the program's GIF pictures paint where they are transparent: every icon is
// made with it.
#pragma once

#include <fx.h>

constexpr FX::FXColor kIconTransparentColour = FXRGB(192, 192, 192);
