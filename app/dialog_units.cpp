#include "app/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

QFont dialogFont(int pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW")});
    font.setPointSize(pointSize);
    return font;
}

DialogBaseUnits dialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average over the Latin letters, rounded as the dialog manager rounds it.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogBaseUnits base;
    base.x = (letters / 26 + 1) / 2;
    base.y = metrics.height();
    return base;
}

namespace {

int scaleRounded(int units, int base, int divisor) {
    return (units * base + divisor / 2) / divisor;
}

}  // namespace

int unitsToPixelsX(const DialogBaseUnits& base, int units) {
    return scaleRounded(units, base.x, 4);
}

int unitsToPixelsY(const DialogBaseUnits& base, int units) {
    return scaleRounded(units, base.y, 8);
}

QRect unitsToPixels(const DialogBaseUnits& base, int x, int y, int width, int height) {
    const int left = unitsToPixelsX(base, x);
    const int top = unitsToPixelsY(base, y);
    // Edges are scaled, not sizes, so that controls that touch in the template touch on screen.
    const int right = unitsToPixelsX(base, x + width);
    const int bottom = unitsToPixelsY(base, y + height);
    return QRect(left, top, right - left, bottom - top);
}
