#include "fxwidgets.h"
#include "guitest.h"

#include <cstdint>

using namespace FX;

GUITEST_IMPLEMENT

namespace
{

class WidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pWindow = new FXMainWindow(guitest::App::Get(), "widgets");
        m_pWindow->create();
    }
    void TearDown() override { delete m_pWindow; }

    FXMainWindow* m_pWindow = nullptr;
};

TEST_F(WidgetTest, TextFieldConversions)
{
    auto* field = new FXTextFieldWB(m_pWindow, 10, nullptr, 0, TEXTFIELD_NORMAL | TEXTFIELD_INTEGER);
    field->create();
    EXPECT_EQ(field->getBase(), 16);

    FXint value = 255;
    field->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTVALUE), &value);
    EXPECT_STREQ(field->getText().text(), "0xFF");
    value = 0;
    field->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETINTVALUE), &value);
    EXPECT_EQ(value, 255);

    field->setText("0xFFFFFFFF");
    field->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETINTVALUE), &value);
    EXPECT_EQ(value, 2147483647);

    FXdouble real = 3.5;
    field->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETREALVALUE), &real);
    EXPECT_STREQ(field->getText().text(), "3.5");

    field->setBase(10);
    value = 255;
    field->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTVALUE), &value);
    EXPECT_STREQ(field->getText().text(), "255");
    field->setText("-1");
    field->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETREALVALUE), &real);
    EXPECT_EQ(real, 4294967295.0);
}

TEST_F(WidgetTest, TypingIsCheckedInTheFieldsBase)
{
    auto* field = new FXTextFieldWB(m_pWindow, 10, nullptr, 0, TEXTFIELD_NORMAL | TEXTFIELD_INTEGER);
    field->create();
    auto type = [field](const char* text)
    {
        field->handle(field, FXSEL(SEL_COMMAND, FXTextField::ID_INSERT_STRING), const_cast<char*>(text));
        return std::string(field->getText().text());
    };
    EXPECT_EQ(type("0x1f"), "0x1f");
    EXPECT_EQ(type("g"), "0x1f"); // refused
    EXPECT_EQ(type("A"), "0x1fA");

    // A base other than 10 and 16 shows its own digits until the user types; from then
    // on the field works in base 10.
    field->setBase(8);
    FXint value = 255;
    field->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETINTVALUE), &value);
    EXPECT_STREQ(field->getText().text(), "377");
    EXPECT_EQ(type("9"), "3779");
    EXPECT_EQ(field->getBase(), 10);
    EXPECT_EQ(type("x"), "3779");

    // Without integer mode the field is a plain text field.
    auto* plain = new FXTextFieldWB(m_pWindow, 10);
    plain->create();
    plain->handle(plain, FXSEL(SEL_COMMAND, FXTextField::ID_INSERT_STRING), const_cast<char*>("hello"));
    EXPECT_STREQ(plain->getText().text(), "hello");
}

TEST_F(WidgetTest, ListBoxExchangesCodesWithADataTarget)
{
    FXString code("0");
    FXDataTarget target(code);
    auto* list = new FXListBoxEx(m_pWindow, &target, FXDataTarget::ID_VALUE);
    list->create();
    EXPECT_EQ(list->appendItem("E2-E1-E0", FXString("0")), 0);
    EXPECT_EQ(list->appendItem("A1-A0-E0", FXString("6")), 1);

    FXString request("6");
    list->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETSTRINGVALUE), &request);
    EXPECT_EQ(list->getCurrentItem(), 1);
    request = "no such code";
    list->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_SETSTRINGVALUE), &request);
    EXPECT_EQ(list->getCurrentItem(), 1);
    FXString answer;
    list->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETSTRINGVALUE), &answer);
    EXPECT_STREQ(answer.text(), "6");
    EXPECT_STREQ(list->getCurrentData().text(), "6");

    // The data target's update selects the item carrying the stored code...
    code = "0";
    target.handle(list, FXSEL(SEL_UPDATE, FXDataTarget::ID_VALUE), nullptr);
    EXPECT_EQ(list->getCurrentItem(), 0);
    // ...and a change by the user stores the code of the chosen item.
    list->setCurrentItem(1);
    target.handle(list, FXSEL(SEL_COMMAND, FXDataTarget::ID_VALUE), nullptr);
    EXPECT_STREQ(code.text(), "6");
    delete list;
}

TEST_F(WidgetTest, ListBoxLookupsWithEqualOrForeignData)
{
    static int foreign = 7;
    auto* list = new FXListBoxEx(m_pWindow);
    list->create();
    EXPECT_EQ(list->findData("0"), -1);
    EXPECT_STREQ(list->getCurrentData().text(), "");
    list->appendItem("plain", nullptr, &foreign); // base method: the caller's pointer
    list->appendItem("none");                     // no data at all
    list->appendItem("first", FXString("5"));
    list->appendItem("second", FXString("5"));
    EXPECT_EQ(list->findData("5"), 2);
    list->setCurrentItem(3);
    EXPECT_EQ(list->findData("5"), 3); // the current item wins
    list->setCurrentItem(0);
    EXPECT_EQ(list->findData("7"), -1);
    EXPECT_STREQ(list->getCurrentData().text(), "");
    FXString answer("unchanged");
    list->handle(nullptr, FXSEL(SEL_COMMAND, FXWindow::ID_GETSTRINGVALUE), &answer);
    EXPECT_STREQ(answer.text(), "unchanged");
    // Removing an item that carries our data, then destroying the list, frees every
    // data string once and never the caller's (ASan checks both).
    list->removeItem(2);
    delete list;
    EXPECT_EQ(foreign, 7);
}

} // namespace
