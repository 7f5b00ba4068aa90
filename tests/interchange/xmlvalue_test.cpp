// The XML value writer: each value as the text content of an element, and the XML library's last
// error.
#include "interchange/xmlvalue.h"

#include <gtest/gtest.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>

#include <cstring>
#include <functional>
#include <string>

#include "foundation/errors.h"
#include "support/cells.h"
#include "values/result.h"

namespace {

struct ValueCase {
    const char* name;
    // Sets only the type and the value: the test hands it a result that resempty has already
    // emptied.
    std::function<void(tvl::result&)> make;
    const char* content;
};

class XmlValue : public ::testing::TestWithParam<ValueCase> {
protected:
    void SetUp() override { ASSERT_EQ(tvltest::eval_engine_start(), 0); }
};

// The element "v" holding the value, as the writer wrote it.
std::string written(tvl::result& value) {
    // No document start is written, so the buffer holds the element alone, without an XML
    // declaration in front of it.
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
    xmlTextWriterStartElement(writer, reinterpret_cast<const xmlChar*>("v"));
    EXPECT_EQ(xml_put_value(writer, reinterpret_cast<res_u*>(&value)), 0) << Errmes;
    xmlTextWriterEndElement(writer);
    // Freeing the writer flushes what it still holds into the buffer, so this has to come before
    // the content is read. The buffer is not freed with it and needs its own xmlBufferFree.
    xmlFreeTextWriter(writer);
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
    xmlBufferFree(buffer);
    return text;
}

TEST_P(XmlValue, IsTheElementsText) {
    tvl::result value{};
    resempty(reinterpret_cast<res_u*>(&value));
    GetParam().make(value);
    // The writer must put out a text even when it is empty: an element ended with nothing written
    // into it would come out as "<v/>", while the empty blob expects "<v></v>".
    EXPECT_EQ(written(value), std::string("<v>") + GetParam().content + "</v>");
    value.releaseGroup();
}

void text(tvl::result& v, const std::string& s) {
    // A failed ASSERT leaves only this helper; the calling test goes on with the value as it
    // stands.
    ASSERT_GE(v.allocateClob(static_cast<int>(s.size()) + 1, "xmlvalue test"), 0);
    v.type = TYP_CLBFILE;
    ASSERT_GE(resultCopyString(reinterpret_cast<res_u*>(&v), s), 0);
}

// A blob of the bytes, in storage that lives as long as the test.
void blob(tvl::result& v, const std::string& bytes) {
    static unsigned char storage[64];
    // The length goes in front of the data as four bytes, high byte first: "hel" is laid out as 0
    // 0 0 3 h e l. With 64 bytes of storage the data may have at most 60.
    storage[0] = storage[1] = storage[2] = 0;
    storage[3] = static_cast<unsigned char>(bytes.size());
    std::memcpy(storage + 4, bytes.data(), bytes.size());
    v.type = TYP_BLBFILE;
    v.blob = storage;
}

INSTANTIATE_TEST_SUITE_P(
    Types, XmlValue,
    ::testing::Values(
        ValueCase{"integer",
                  [](tvl::result& v) {
                      v.type = TYP_INTEGER;
                      v.int_val = -42;
                  },
                  "-42"},
        ValueCase{"text_with_markup", [](tvl::result& v) { text(v, "a<b & \"c\""); },
                  "a&lt;b &amp; &quot;c&quot;"},
        ValueCase{"blob_in_base64", [](tvl::result& v) { blob(v, "hel"); }, "aGVs"},
        ValueCase{"empty_blob", [](tvl::result& v) { blob(v, ""); }, ""},
        ValueCase{"uuid",
                  [](tvl::result& v) {
                      v.type = TYP_UUIDENT;
                      // Multiples of 17 are the bytes 00, 11, 22 up to ff (15 * 17 = 255), so the
                      // expected text shows the position of each byte.
                      for (int i = 0; i < 16; ++i) v.uuid_val[i] = static_cast<unsigned char>(i * 17);
                  },
                  "00112233-4455-6677-8899-aabbccddeeff"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST(XmlError, IsTheLibrarysLastErrorOrNoError) {
    char text[256] = {};
    // The last error outlives the call that raised it, so one left by an earlier test is cleared
    // first.
    xmlResetLastError();
    ASSERT_EQ(get_xerr(text, sizeof text), 0);
    EXPECT_STREQ(text, "no error");
    // The element is never closed, so parsing fails. The two options only silence the printing of
    // errors; the last error is still recorded. The document comes back null, which xmlFreeDoc
    // accepts.
    xmlDocPtr doc = xmlReadMemory("<a>", 3, "bad.xml", nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeDoc(doc);
    ASSERT_EQ(get_xerr(text, sizeof text), 0);
    const std::string got = text;
    EXPECT_NE(got, "no error");
    EXPECT_NE(got.find(" : "), std::string::npos) << got;
    xmlResetLastError();
}

}  // namespace
