// The activity log's text area: how a line longer than the area is wrapped.
#include "core/ui/activity_log.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

// The text of each visual line of the log's first line.
std::vector<std::string> shown_lines(ActivityLog &log) {
    QTextBlock block = log.document()->firstBlock();
    QTextLayout *layout = block.layout();
    std::vector<std::string> out;
    for (int i = 0; i < layout->lineCount(); ++i) {
        QTextLine line = layout->lineAt(i);
        // textStart counts from the start of the block, so it indexes block.text() directly.
        out.push_back(block.text().mid(line.textStart(), line.textLength()).toStdString());
    }
    return out;
}

TEST(ActivityLog, WrapsAtWordsAndBreaksOnlyAWordLongerThanTheLine) {
    auto queue = std::make_shared<LogQueue>();
    ActivityLog log(queue);
    log.resize(300, log.height());
    log.show();
    // The run of 120 letters has no place to break and is wider than the 300-pixel log, so it has
    // to be cut inside the word.
    const std::string path = "/srv/www/" + std::string(120, 'x') + "/index.html";
    queue->push("Uploaded " + path + " in full");
    // Moves the queued line into the document, which shown_lines then reads.
    log._poll_log();
    const std::vector<std::string> lines = shown_lines(log);
    ASSERT_GT(lines.size(), 2u) << "the long path is not cut at the right edge";
    EXPECT_THAT(lines.front(), ::testing::StartsWith("Uploaded "));
    EXPECT_EQ(lines.front().find('x'), std::string::npos) << "the break before the long name is at its boundary";
    std::string joined;
    for (const auto &l : lines) {
        // Trimmed because the space at a wrap belongs to the line before it and may hang past the
        // edge.
        EXPECT_LE(log.fontMetrics().horizontalAdvance(QString::fromStdString(l).trimmed()),
                  log.viewport()->width())
            << l;
        joined += l;
    }
    // Wrapping changes the layout alone: joined without separators, the visual lines give back the
    // text with nothing added or lost.
    EXPECT_EQ(joined, "Uploaded " + path + " in full");
    EXPECT_THAT(lines.back(), ::testing::EndsWith("index.html in full"));
}

}  // namespace
}  // namespace kestrin
