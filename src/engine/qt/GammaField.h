#pragma once
#include <QString>

#include "engine/KivGamma.h"

// The gamma rule (engine/KivGamma.h) for texts in the user's locale: its decimal separator and signs.
KivGammaRead KivReadGammaField(const QString& text);
// The value of a valid field, else 1.
long double KivGammaFieldValue(const QString& text);
// Two decimals in the user's decimal separator.
QString KivGammaFieldText(long double value);
