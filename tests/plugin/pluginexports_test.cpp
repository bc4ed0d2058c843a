/*
 * Opens the built plug-in with dlopen and drives it through its exported functions, as a host
 * program does. The suite opens the library once and its tests share that handle; each export is
 * looked up by name and cast to one of the pointer types below, which therefore have to match the
 * real signatures. The checks cover which names are visible, who owns the texts handed out, and
 * loading, resizing and unloading.
 */
#include "platform/widestring.h"
#include "support/demodatabase.h"

#include <QApplication>
#include <QWidget>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

using namespace qv;

namespace {

using LoadW = uintptr_t (*)(int32_t, const char16_t*, const char16_t*, const char16_t*,
                            const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                            const char16_t*);
using LoadB = uintptr_t (*)(int32_t, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, BSTR);
using Void = void (*)();
using ResizeW = void (*)(const char16_t*, const char16_t*);
using IdentityB = void (*)(BSTR*);
using IdentityW = void (*)(const char16_t**);

class PluginExportsTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        demo = new test::DemoDatabase;
        qputenv("PELMAR_ROOT", demo->Folder().toUtf8() + "/root");
        // RTLD_NOW resolves the function symbols at once, so a missing one fails here with dlerror
        // and not in the middle of a test.
        handle = dlopen(QV_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        delete demo; // the plug-in stays mapped: its threads may still run
        demo = nullptr;
    }
    // The name has to be an exported one and F its exact type: the result is not checked, and an
    // unknown name gives a null pointer.
    template <typename F> static F symbol(const char* name) {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    static test::DemoDatabase* demo;
    static void* handle;
};

test::DemoDatabase* PluginExportsTest::demo = nullptr;
void* PluginExportsTest::handle = nullptr;

TEST_F(PluginExportsTest, ExportsExactlyTheEntryPoints) {
    for (const char* name :
         {"QOpLoadDll", "QOpLoadDllW", "QOpUnLoadDll", "CambiarAltura", "CambiarTamano",
          "CambiarTamanoW", "getServerGuidNet", "getServerNameNet", "getServerPublicT",
          "getServerGuidNetW", "getServerNameNetW", "getServerPublicTW"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    // Our own code stays hidden.
    EXPECT_EQ(dlsym(handle, "_ZN2qv13PluginSession6UnloadEv"), nullptr);
    // Mangled form of qv::EncodeDate(int, int, int). It encodes namespace, name and parameters, so
    // a change to one of these has to be repeated here.
    EXPECT_EQ(dlsym(handle, "_ZN2qv10EncodeDateEiii"), nullptr);
}

TEST_F(PluginExportsTest, IdentityExportsCopyOrLendTheText) {
    BSTR guid = SysAllocString(u"anterior"); // released by the export
    symbol<IdentityB>("getServerGuidNet")(&guid);
    EXPECT_EQ(BstrToQString(guid).size(), 38);
    BSTR name = nullptr;
    symbol<IdentityB>("getServerNameNet")(&name);
    EXPECT_EQ(BstrToQString(name), QStringLiteral("QVorpaneBD.QVorpane"));
    BSTR token = nullptr;
    symbol<IdentityB>("getServerPublicT")(&token);
    EXPECT_EQ(SysStringLen(token), 16u);

    const char16_t* guidW = nullptr;
    const char16_t* nameW = nullptr;
    const char16_t* tokenW = nullptr;
    symbol<IdentityW>("getServerGuidNetW")(&guidW);
    symbol<IdentityW>("getServerNameNetW")(&nameW);
    symbol<IdentityW>("getServerPublicTW")(&tokenW);
    // The wide variants hand out a pointer that the caller does not free, hence three releases
    // below and not six.
    EXPECT_EQ(QString::fromUtf16(guidW), BstrToQString(guid));
    EXPECT_EQ(QString::fromUtf16(nameW), QStringLiteral("QVorpaneBD.QVorpane"));
    EXPECT_EQ(QString::fromUtf16(tokenW), BstrToQString(token));
    SysFreeString(guid);
    SysFreeString(name);
    SysFreeString(token);
}

TEST_F(PluginExportsTest, LoadResizeAndUnloadThroughBothStringKinds) {
    auto resizeW = symbol<ResizeW>("CambiarTamanoW");
    auto unload = symbol<Void>("QOpUnLoadDll");
    qputenv("QVORPANE_TRACE_MODULES", "1");
    testing::internal::CaptureStderr();
    unload(); // before any load: nothing happens

    // Named locals, because the pointers from c_str must stay valid during the load call.
    const std::u16string server = demo->EmbeddedEndpoint().toStdU16String();
    const std::u16string password = test::DemoDatabase::Password().toStdU16String();
    const uintptr_t window = symbol<LoadW>("QOpLoadDllW")(
        1, u"DCOM", u"PELMAR", server.c_str(), u"ANA", password.c_str(), u"1", u"", u"1.0;hoy");
    ASSERT_NE(window, 0u);
    QWidget* form = QWidget::find(static_cast<WId>(window));
    ASSERT_NE(form, nullptr);
    resizeW(u"640", u"480");
    EXPECT_EQ(form->size(), QSize(640, 480));
    // A letter after digits, an empty text and a leading blank are each refused as a width. The
    // valid height beside them must not be applied alone, so the size stays 640 x 480.
    for (const char16_t* bad : {u"12a", u"", u" 5"}) {
        EXPECT_THROW(resizeW(bad, u"10"), std::exception);
        EXPECT_EQ(form->size(), QSize(640, 480));
    }
    unload();
    unload();
    const std::string trace = testing::internal::GetCapturedStderr();
    const std::string order[] = {"create DtmGnLibre",  "create DtmVorpane",  "create FrmVorpane",
                                 "destroy FrmVorpane", "destroy DtmVorpane", "destroy DtmGnLibre"};
    size_t at = 0;
    for (const std::string& event : order) {
        const size_t found = trace.find("qvorpane: " + event, at);
        ASSERT_NE(found, std::string::npos) << event << " missing or out of order in:\n" << trace;
        // One past the start of this event: the next search can only find later text, which makes
        // the order count while other lines may stand between.
        at = found + 1;
    }
    // The position is one character into the last expected destroy line, so that line cannot match
    // again and only a further one would.
    EXPECT_EQ(trace.find("qvorpane: destroy", at), std::string::npos)
        << "second unload did something";
    qunsetenv("QVORPANE_TRACE_MODULES");

    // Same order as in the wide call. The seventh text is "x" here, not empty, because the check
    // after the call wants a length above zero for each string.
    BSTR args[8] = {SysAllocString(u"DCOM"),
                    SysAllocString(u"PELMAR"),
                    QStringToBstr(demo->EmbeddedEndpoint()),
                    SysAllocString(u"ANA"),
                    QStringToBstr(test::DemoDatabase::Password()),
                    SysAllocString(u"1"),
                    SysAllocString(u"x"),
                    SysAllocString(u"1.0;hoy")};
    const uintptr_t again = symbol<LoadB>("QOpLoadDll")(2, args[0], args[1], args[2], args[3],
                                                        args[4], args[5], args[6], args[7]);
    EXPECT_NE(again, 0u);
    for (BSTR b : args) // the caller keeps its strings
        EXPECT_GT(SysStringLen(b), 0u);
    for (BSTR b : args)
        SysFreeString(b);
    unload();
}

} // namespace
