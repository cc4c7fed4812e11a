/*
 * Reads a field's table name and a row's value through the schema's member pointers: the text
 * member when set, otherwise the whole number.
 */
#include "core/devicefields.h"

namespace naxo {

QString FieldName(Field f)
{
    return QString::fromLatin1(FieldSpecOf(f).name);
}

QVariant DeviceRow::value(Field f) const
{
    const FieldSpec &s = FieldSpecOf(f);
    if (s.rowText)
        return this->*s.rowText;
    return this->*s.rowWhole;
}

} // namespace naxo
