/*
 * Turns a filter type number into its display name by indexing a fixed table, with an empty text
 * for a number outside it.
 */
#include "FilterTypes.h"

namespace korvel
{
namespace
{
// The position is the type number, so reordering names would mislabel types.
constexpr const char* kFilterTypeNames[numFilterTypes] = {
    "OFF",
    "LP 12", "LP 24", "HP 12", "HP 24", "BP 12", "BP 24", "Notch", "Peak", "Low Shelf",
    "High Shelf", "Dirty LP", "Ladder", "Formant", "Comb +", "Comb -", "Phaser", "Acid",
    "ANA LP 12", "ANA LP 24", "ANA HP 24", "NEX LP 12", "NEX LP 24", "NEX HP 24", "POW LP 24",
    "POW HP", "COS LP 24", "COS HP 12", "PXL LP 24", "PXL BP", "SSM BP", "SSM BS", "IRS LP 12",
    "IRS LP 24", "Scream LP", "Scream HP", "Cry BP", "Rave 24",
};
} // namespace

const char* filterTypeName (int type) noexcept
{
    return type >= 0 && type < numFilterTypes ? kFilterTypeNames[type] : "";
}
} // namespace korvel
