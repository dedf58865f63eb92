/*
 * Checks that the icons, images, spinners, font and translations built into the program's Qt
 * resources can be loaded under the paths listed here. For icons and translations each name is
 * loaded, and then the whole directory is compared with the list, so a file that is missing fails
 * and so does one that was added without being listed. A new icon therefore has to go into ICONS
 * and into both icon directories.
 */
#include "test_util.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QMovie>
#include <QPixmap>
#include <QSet>
#include <QTranslator>
#include <QTest>

namespace {

// Every icon the windows name; each is in the plain set ":/icons" and the black set
// ":/icons/black".
const char* const ICONS[] = {
    "overview", "overview_black", "receiving_addresses", "receiving_addresses_black", "send", "send_black",
    "history", "history_black", "account-report", "account_back", "address-book", "address-book_black",
    "statistics", "statistics_black", "block", "block_black", "tovisan", "tovisan_testnet", "toolbar",
    "toolbar_testnet", "connect_0", "connect_1", "connect_2", "connect_3", "connect_4", "synced", "lock_open",
    "lock_closed", "staking_on", "staking_off", "transaction_0", "transaction_1", "transaction_2",
    "transaction_3", "transaction_4", "transaction_5", "transaction_confirmed", "transaction_conflicted",
    "tx_mined", "tx_output", "tx_input", "tx_inout", "add", "quit", "quitpay", "address-book-pay", "editpaste",
    "editcopy", "edit", "remove", "export", "options",
};
// The paper wallet's entry is left out because it is an empty file, which would fail the check for
// a loadable picture; images() looks at it separately.
const char* const IMAGES[] = {"splash", "about", "header", "wallet_logo_background"};
const char* const LANGUAGES[] = {
    "ar", "ca_ES", "cs", "da", "de", "el_GR", "en", "eo", "es", "es_CL", "es_DO", "fa", "fi",
    "fr", "fr_CA", "gl", "he", "hr", "hu", "it", "ja", "ka", "ko_KR", "lt", "nb", "nl",
    "pam", "pl", "pt_BR", "pt_PT", "ro_RO", "ru", "sk", "sl_SI", "sv", "tr", "uk", "zh_CN", "zh_TW",
};

// QDir::Files leaves out subdirectories, so "black" inside ":/icons" does not count as an icon. A
// directory that does not exist gives an empty set, which then fails the comparison.
QSet<QString> FilesIn(const QString& dir)
{
    const QStringList files = QDir(dir).entryList(QDir::Files);
    return QSet<QString>(files.begin(), files.end());
}

class ResourcesTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void iconsInBothSets()
    {
        QSet<QString> expected;
        for (const char* name : ICONS) {
            expected.insert(name);
            for (const QString& path : {QString(":/icons/%1").arg(name), QString(":/icons/black/%1").arg(name)}) {
                const QPixmap pixmap(path);
                QVERIFY2(!pixmap.isNull(), qPrintable(path));
                QCOMPARE(pixmap.size(), QSize(64, 64));
                // A QIcon made from a path can be non-null without a readable picture behind it,
                // so a pixmap is requested to make it really load.
                QVERIFY2(!QIcon(path).pixmap(20, 20).isNull(), qPrintable(path));
            }
        }
        QCOMPARE(FilesIn(":/icons"), expected);
        QCOMPARE(FilesIn(":/icons/black"), expected);
        // The two sets differ in their outlines.
        QVERIFY(QImage(":/icons/history") != QImage(":/icons/black/history"));
        // Within one set the "_black" name must also be a picture of its own, not a second name
        // for the same one.
        QVERIFY(QImage(":/icons/history") != QImage(":/icons/history_black"));
    }

    void spellingsWithoutLeadingSlash()
    {
        // Without the slash after the colon the path is relative, and Qt looks it up from the
        // resource root, so this spelling has to reach the icons as well.
        for (const char* path : {":icons/tovisan", ":icons/tovisan_testnet"}) {
            QVERIFY2(!QPixmap(path).isNull(), path);
            QVERIFY2(!QIcon(path).isNull(), path);
        }
    }

    void images()
    {
        for (const char* name : IMAGES) {
            const QString path = QString(":/images/%1").arg(name);
            QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
        }
        QCOMPARE(QPixmap(":/images/splash").size(), QSize(480, 320));
        QCOMPARE(QPixmap(":/images/header").size(), QSize(220, 70));
        // The paper wallet's template is there and holds no picture.
        QFile paper(":/images/paper_wallet");
        QVERIFY(paper.exists());
        QCOMPARE(paper.size(), qint64(0));
        QVERIFY(QPixmap(":/images/paper_wallet").isNull());
    }

    void spinnerTurnsFrameByFrame()
    {
        for (const char* path : {":/movies/update_spinner", ":/movies/update_spinner_black"}) {
            // The format is named outright, so the movie is valid only if Qt has an image handler
            // for MNG at run time.
            QMovie movie(path, "mng");
            QVERIFY2(movie.isValid(), path);
            // The movie is stepped by hand and not started, so no timer is involved and the frames
            // do not depend on the machine's speed.
            QVERIFY(movie.jumpToNextFrame());
            const QImage first = movie.currentImage();
            QCOMPARE(first.size(), QSize(20, 20));
            QVERIFY(movie.jumpToNextFrame());
            QVERIFY(movie.currentImage() != first);
            // Twelve frames make one turn.
            for (int i = 0; i < 11; ++i)
                QVERIFY(movie.jumpToNextFrame());
            // Two steps above and eleven in the loop make 13, which is frame 1 of the second turn.
            // A spinner with a different number of frames would show another picture here.
            QCOMPARE(movie.currentImage(), first);
        }
    }

    void font()
    {
        const int id = QFontDatabase::addApplicationFont(":/fonts/ubuntu");
        QVERIFY(id != -1);
        // The family name comes from inside the font file and differs from the resource's name, so
        // widgets must ask for this one.
        QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{"DejaVu Sans"});
        QFontDatabase::removeApplicationFont(id);
    }

    void translations()
    {
        QSet<QString> expected;
        for (const char* lang : LANGUAGES) {
            expected.insert(lang);
            QTranslator translator;
            // QTranslator shortens a name at "_" when it finds no exact match, so "es_CL" would
            // also load from "es". The directory comparison below is what proves that each file
            // exists.
            QVERIFY2(translator.load(lang, ":/translations/"), lang);
        }
        // The set swallows duplicates, so a language entered twice in LANGUAGES would make this
        // count fall short.
        QCOMPARE(expected.size(), 39);
        QCOMPARE(FilesIn(":/translations"), expected);
        // The language form of -lang=de_DE is "de"; an empty form finds nothing.
        QTranslator none;
        QVERIFY(!none.load("", ":/translations/"));
        QVERIFY(!none.load("xx", ":/translations/"));
    }
};

} // namespace

QUARNEL_QT_TEST_SUITE(Resources, ResourcesTests);
#include "resources_tests.moc"
