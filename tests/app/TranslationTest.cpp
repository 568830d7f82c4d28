// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own texts under the program's set-up: the buttons of message boxes and
// everything of the file dialogs a user reads are Russian.
#include "app/Translations.h"
#include "app/UserInterface.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Installs the Russian translations on the running application once, before the first test of the
// suite, then builds dialogs without showing them and reads the texts off their widgets. The tests
// compare key buttons with exact wording, and search the file dialogs' other texts for Latin
// letters that would betray an untranslated string.
class Translations : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(app::InstallRussianTranslations(*qApp)); }
};

// The texts a user reads on the dialog: buttons, labels, tool tips.
QStringList visibleTexts(QWidget& dialog)
{
    // findChildren searches the whole widget tree, hidden widgets included. Empty strings are
    // dropped at the end, so the size of the list counts real texts only.
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        texts << button->text() << button->toolTip();
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    texts.removeAll(QString());
    return texts;
}

// One match anywhere in a text is enough to fail it; digits, punctuation and "%1" pass.
const QRegularExpression Latin(QStringLiteral("[A-Za-z]"));

TEST_F(Translations, MessageBoxButtons)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("KD718"), QStringLiteral("Файл пустой!"),
                    QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("ОК")); // Cyrillic letters
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("&Нет"));
}

TEST_F(Translations, FileDialogs)
{
    // The Latin letters in this filter and file name end up in a combo box and a line edit, which
    // visibleTexts does not collect.
    const app::FileDialogRequest request {QDir::tempPath(), QStringLiteral("Файл расписания *.shd|*.shd"),
                                          QStringLiteral("KD718.shd")};
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        const auto dialog = app::MakeFileDialog(request, save);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog))
            << "a desktop's dialog speaks its own language";
        const auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_TRUE(buttons);
        const QPushButton* accept = buttons->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open);
        ASSERT_TRUE(accept);
        EXPECT_EQ(accept->text(), save ? QStringLiteral("&Сохранить") : QStringLiteral("&Открыть"));
        ASSERT_TRUE(buttons->button(QDialogButtonBox::Cancel));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
        const QStringList texts = visibleTexts(*dialog);
        // Without a minimum count, the loop below would pass on an empty list.
        EXPECT_GT(texts.size(), 5);
        for (const QString& text : texts)
            EXPECT_FALSE(text.contains(Latin)) << text.toStdString();
    }
    // Asked by the save dialog before it replaces a file.
    const QString overwrite
        = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?");
    // translate() returns its English source when it finds no translation, so a missing entry
    // fails here.
    EXPECT_FALSE(overwrite.contains(Latin)) << overwrite.toStdString();
    // The placeholder must survive translation, or the file name could not be filled in.
    EXPECT_TRUE(overwrite.contains(QStringLiteral("%1")));
}

} // namespace
