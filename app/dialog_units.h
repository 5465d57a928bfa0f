#pragma once
// Dialog units: a template's positions and sizes do not depend on the screen but on the dialog's
// font. One unit across is a quarter of the font's average character width, one unit down an
// eighth of its height.

#include <QFont>
#include <QRect>

// The dialog font: the Song face at `pointSize`. Fontconfig knows no alias for the face's Chinese
// name, so the families are listed by the names the installed faces carry.
QFont dialogFont(int pointSize);

struct DialogBaseUnits {
    int x = 0;  // average character width in pixels
    int y = 0;  // character height in pixels
};

DialogBaseUnits dialogBaseUnits(const QFont& font);

// Dialog units to pixels, rounded to the nearest pixel.
int unitsToPixelsX(const DialogBaseUnits& base, int units);
int unitsToPixelsY(const DialogBaseUnits& base, int units);
QRect unitsToPixels(const DialogBaseUnits& base, int x, int y, int width, int height);
