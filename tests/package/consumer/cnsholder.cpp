// The holder's rules alone: a fiscal code checked, a record's fields named.
#include <cns/Holder.h>
#include <Holder.h>  // the bare names of programs written before <cns/...>

#include <cstdio>

int main() {
    const cns::holder::FiscalCode code = cns::holder::CheckFiscalCode("RSSMRA80A41H501Y");
    const cns::holder::HolderRecord record =
        cns::holder::DecodeRecord({"DEMO0001", "01012026", "31122035", "ROSSI", "MARIA"});
    const cns::holder::HolderField* issued = record.Find("issue_date");
    std::printf("cnsholder %s %d %c %s\n",
                code.form == cns::holder::FiscalCodeForm::Personal ? "personal" : "invalid",
                code.day, code.sex, issued ? issued->text.c_str() : "-");
    return code.form == cns::holder::FiscalCodeForm::Personal ? 0 : 1;
}
