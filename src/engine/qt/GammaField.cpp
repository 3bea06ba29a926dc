/*
 * Applies the gamma rule to texts in the user's locale by mapping its sign and exponent characters
 * to plain ones before parsing, and formats values with its decimal separator.
 */
#include "engine/qt/GammaField.h"

#include <QLocale>

KivGammaRead KivReadGammaField(const QString& text)
{
    const QLocale locale;
    // The locale's signs and exponent as the rule writes them; its digits and separator stay.
    QString plain;
    for (const QChar c : text.trimmed()) {
        const QString s(c);
        // A character that is both a sign and the decimal point is kept as it is, so the rule
        // reads it as the separator.
        if (s == locale.negativeSign() && s != locale.decimalPoint())
            plain += '-';
        else if (s == locale.positiveSign() && s != locale.decimalPoint())
            plain += '+';
        else if (s.compare(locale.exponential(), Qt::CaseInsensitive) == 0)
            plain += 'e';
        else
            plain += c;
    }
    return KivReadGamma(plain.toStdString(), locale.decimalPoint().toStdString());
}

long double KivGammaFieldValue(const QString& text)
{
    const KivGammaRead read = KivReadGammaField(text);
    return read.Result == KivGammaResult::Ok ? read.Value() : 1.0L;
}

QString KivGammaFieldText(long double value)
{
    return QString::fromStdString(KivFormatGamma(value, QLocale().decimalPoint().toStdString()));
}
