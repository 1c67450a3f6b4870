// The personal-data record's fields by name.
#include "Holder.h"

namespace cns::holder {
namespace {

// Turns the card's list of field values into a HolderRecord, naming each field by its position.
// The first kNamedFields take key and label from two parallel tables, later ones a numbered name.
// A change to the order of one table must be made in the other and in IsDateField's numbers too.
const char* const kFieldLabels[kNamedFields] = {
    "Issuer",     "Issue date", "Expiry date", "Surname",     "Given name",
    "Birth date", "Sex",        "Height",      "Fiscal code",
};

// Numbers count from 1: 2, 3 and 6 are issue_date, expiry_date and birth_date in kFieldKeys.
bool IsDateField(std::size_t number) {
    return number == 2 || number == 3 || number == 6;
}

}  // namespace

const char* const kFieldKeys[kNamedFields] = {
    "issuer",     "issue_date", "expiry_date", "surname",     "given_name",
    "birth_date", "sex",        "height",      "fiscal_code",
};

// The pointer leads into this record's own fields, so it lasts no longer than they do.
const HolderField* HolderRecord::Find(const std::string& key) const {
    for (const HolderField& field : fields) {
        if (field.key == key) {
            return &field;
        }
    }
    return nullptr;
}

HolderRecord DecodeRecord(const std::vector<std::string>& fields) {
    HolderRecord record;
    record.fields.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        HolderField field;
        field.number = i + 1;
        if (i < kNamedFields) {
            field.key = kFieldKeys[i];
            field.label = kFieldLabels[i];
        } else {
            // Index 9, the first past the nine names, gives field_10.
            field.key = "field_" + std::to_string(field.number);
            field.label = "Field " + std::to_string(field.number);
        }
        field.value = fields[i];
        field.text = fields[i];
        field.isDate = IsDateField(field.number);
        CivilDate date;
        if (field.isDate && ParseCardDate(field.value, date)) {
            field.text = IsoDate(date);
        } else if (field.isDate && !field.value.empty()) {
            // The date did not parse, so text keeps the raw value; an empty date is not flagged.
            field.flagged = true;
        }
        record.fields.push_back(std::move(field));
    }
    return record;
}

}  // namespace cns::holder
