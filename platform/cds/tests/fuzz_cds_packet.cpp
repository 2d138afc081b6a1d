// libFuzzer target: XML data packets loaded into a client dataset. A packet
// that fails must leave the dataset exactly as it was; one that loads must
// write back a packet that loads again to the same text.
#include "cds/ClientDataSet.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    cds::TClientDataSet ds;
    ds.FieldDefs().Add("ID", cds::ftInteger);
    ds.FieldDefs().Add("NAME", cds::ftString, 10);
    ds.CreateDataSet();
    ds.AppendRecord({rtl::Variant(1), rtl::Variant("keep")});
    const QString before = ds.XMLData();
    try {
        ds.SetXMLData(text);
    } catch (const rtl::Exception&) {
        if (ds.XMLData() != before) __builtin_trap();
        return 0;
    }
    const QString once = ds.XMLData();
    cds::TClientDataSet again;
    again.SetXMLData(once);
    if (again.XMLData() != once) __builtin_trap();
    return 0;
}
