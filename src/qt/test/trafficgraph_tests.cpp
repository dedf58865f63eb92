#include "test_util.h"

#include "clientmodel.h"
#include "trafficgraphwidget.h"

#include "chainparams.h"
#include "net.h"

#include <QImage>
#include <QTest>

#include <set>

namespace {

// Rows of the image whose pixel 60 from the right edge (inside the margin, clear of the
// labels at the left) has the given colour.
std::set<int> RowsOfColour(const QImage& image, QColor colour)
{
    std::set<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(image.width() - 60, y) == colour)
            rows.insert(y);
    return rows;
}

QImage Render(TrafficGraphWidget& graph)
{
    QImage image(graph.size(), QImage::Format_RGB32);
    graph.render(&image);
    return image;
}

// Feeds one sample per direction of the given KB/s at the graph's current interval.
void Feed(TrafficGraphWidget& graph, double kbpsIn, double kbpsOut)
{
    const double seconds = graph.getSampleInterval() / 1000.0;
    CNode::RecordBytesRecv(static_cast<uint64_t>(kbpsIn * 1024 * seconds));
    CNode::RecordBytesSent(static_cast<uint64_t>(kbpsOut * 1024 * seconds));
    graph.updateRates();
}

} // namespace

class TrafficGraphTests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { SelectParams(CChainParams::REGTEST_NETWORK); }

    void rangeSetsTheInterval_data()
    {
        QTest::addColumn<int>("mins");
        QTest::addColumn<int>("interval");
        QTest::newRow("5 m") << 5 << 375;
        QTest::newRow("30 m") << 30 << 2250;
        QTest::newRow("24 h") << 1440 << 108000;
    }
    void rangeSetsTheInterval()
    {
        QFETCH(int, mins);
        QFETCH(int, interval);
        TrafficGraphWidget graph;
        QCOMPARE(graph.getGraphRangeMins(), 0);
        QVERIFY(!graph.isSampling());
        graph.setGraphRangeMins(mins);
        QCOMPARE(graph.getGraphRangeMins(), mins);
        QCOMPARE(graph.getSampleInterval(), interval);
        QVERIFY(graph.isSampling());
        QCOMPARE(interval * TrafficGraphWidget::DESIRED_SAMPLES, mins * 60 * 1000);
    }

    void noModelNoSamplesBlack()
    {
        TrafficGraphWidget graph;
        graph.resize(200, 100);
        graph.setGraphRangeMins(5);
        graph.updateRates();
        QVERIFY(graph.getInSamples().isEmpty());
        const QImage image = Render(graph);
        QCOMPARE(RowsOfColour(image, Qt::black).size(), size_t(100));
    }

    void ratesKeepTheNewest800()
    {
        ClientModel client(nullptr);
        TrafficGraphWidget graph;
        graph.setClientModel(&client);
        graph.setGraphRangeMins(5); // 375 ms
        Feed(graph, 2.0, 1.0);
        QCOMPARE(graph.getInSamples().size(), 1);
        QCOMPARE(graph.getInSamples().front(), 2.0f);
        QCOMPARE(graph.getOutSamples().front(), 1.0f);
        Feed(graph, 4.0, 0.5);
        QCOMPARE(graph.getInSamples().front(), 4.0f); // newest first
        QCOMPARE(graph.getInSamples().back(), 2.0f);
        QCOMPARE(graph.getMaxRate(), 4.0f);
        for (int i = 2; i < 801; ++i)
            Feed(graph, 0, 0);
        QCOMPARE(graph.getInSamples().size(), 800);
        QCOMPARE(graph.getOutSamples().size(), 800);
        // The oldest (2 KB/s) was dropped; the 4 KB/s sample is now the last.
        QCOMPARE(graph.getInSamples().back(), 4.0f);
        Feed(graph, 0, 0);
        QCOMPARE(graph.getMaxRate(), 0.0f);
    }

    void clearRestartsFromCurrentTotals()
    {
        ClientModel client(nullptr);
        TrafficGraphWidget graph;
        graph.setClientModel(&client);
        graph.setGraphRangeMins(5);
        Feed(graph, 8.0, 8.0);
        CNode::RecordBytesRecv(1024 * 100); // traffic before the clear is not counted
        graph.clear();
        QVERIFY(graph.getInSamples().isEmpty());
        QCOMPARE(graph.getMaxRate(), 0.0f);
        QVERIFY(graph.isSampling());
        Feed(graph, 1.0, 0);
        QCOMPARE(graph.getInSamples().size(), 1);
        QCOMPARE(graph.getInSamples().front(), 1.0f);
    }

    // The grid for a largest rate of 250 KB/s: coarse gray lines at 100 and 200, finer
    // darker lines every 10 KB/s except on the coarse ones; for 0.45 KB/s lines at 0.1 to
    // 0.4 and no finer scale. The series are painted at the right edge only (one sample),
    // so the probe column sees only the grid.
    void grid_data()
    {
        QTest::addColumn<double>("maxRate");
        QTest::addColumn<QList<double>>("coarse");
        QTest::addColumn<QList<double>>("fine");
        QList<double> fine;
        for (int k = 1; k * 10 < 250; ++k)
            if (k % 10)
                fine << k * 10.0;
        QTest::newRow("250 KB/s") << 250.0 << QList<double>{100, 200} << fine;
        QTest::newRow("0.45 KB/s") << 0.45 << QList<double>{0.1, 0.2, 0.3, 0.4} << QList<double>{};
    }
    void grid()
    {
        QFETCH(double, maxRate);
        QFETCH(QList<double>, coarse);
        QFETCH(QList<double>, fine);
        ClientModel client(nullptr);
        TrafficGraphWidget graph;
        graph.resize(300, 520); // h = 500
        graph.setClientModel(&client);
        graph.setGraphRangeMins(5);
        Feed(graph, maxRate, 0);
        const float max = graph.getMaxRate();
        QVERIFY(qAbs(max - maxRate) / maxRate < 0.01);
        const QImage image = Render(graph);
        const int h = 500;
        std::set<int> wantCoarse{10 + h}, wantFine;
        for (double v : coarse)
            wantCoarse.insert(10 + h - static_cast<int>(h * static_cast<float>(v) / max));
        for (double v : fine)
            wantFine.insert(10 + h - static_cast<int>(h * static_cast<float>(v) / max));
        QColor gray(Qt::gray);
        std::set<int> gotCoarse = RowsOfColour(image, gray);
        std::set<int> gotFine = RowsOfColour(image, gray.darker());
        QCOMPARE(gotCoarse, wantCoarse);
        QCOMPARE(gotFine, wantFine);
    }

    void seriesColours()
    {
        ClientModel client(nullptr);
        TrafficGraphWidget graph;
        graph.resize(820, 120);
        graph.setClientModel(&client);
        graph.setGraphRangeMins(5);
        for (int i = 0; i < 800; ++i)
            Feed(graph, 1.0, 0.5); // receive fills to the top, send to half
        const QImage image = Render(graph);
        const int h = 100;
        // Above the send series only green shows; inside it the send fill over the receive fill.
        const QColor top = image.pixelColor(400, 10 + h / 4);
        const QColor low = image.pixelColor(400, 10 + h - h / 4);
        QVERIFY(top.green() > 100 && top.red() == 0);
        QVERIFY(low.red() > 100 && low.green() > 0);
    }
};

QUARNEL_QT_TEST_SUITE(TrafficGraph, TrafficGraphTests);

#include "trafficgraph_tests.moc"
