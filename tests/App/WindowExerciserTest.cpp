// A restless user of the main window, replayed from fixed seeds (see WindowExerciser.h for
// what it does and the rules it checks). scripts/exercise.sh runs it longer with other seeds.
#include "App/WindowExerciser.h"
#include "App/AppTest.h"
#include "App/WindowExerciserSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class WindowExerciserTest : public AppTest, public ::testing::WithParamInterface<quint64> {
protected:
    // Runs one seed in a fresh folder of the private home, from a working folder of its own.
    static void exercise(quint64 seed, int steps, int seconds)
    {
        QString const home = QDir::homePath();
        QDir(home).mkpath("cwd");
        QString const before = QDir::currentPath();
        QDir::setCurrent(home + "/cwd");
        {
            WindowExerciser exerciser(seed, home + QString("/exercise-%1").arg(seed));
            bool const held = exerciser.run(steps, seconds);
            EXPECT_TRUE(held)
                << exerciser.failure().toStdString() << "\nlast steps:\n"
                << exerciser.trail().mid(std::max(0, exerciser.trail().size() - 40)).join("\n").toStdString();
            EXPECT_GT(exerciser.stepsDone(), 0);
        }
        QDir::setCurrent(before);
    }
};

TEST_P(WindowExerciserTest, EveryRuleHoldsAfterEveryStep)
{
    exercise(GetParam(), 50, 40);
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, WindowExerciserTest, ::testing::Values(1u, 2u, 3u));

// Seed 200152 presses W (the pipette) in step 7 and strokes with the brush, already the tool,
// in step 10: the pipette keeps the canvas, so that stroke is not paint to be checked.
TEST_F(WindowExerciserTest, AStrokeWhileThePipetteHasTheCanvasIsNotJudgedAsPaint)
{
    exercise(200152, 12, 40);
}

// The long run of scripts/exercise.sh: OMBRIX_EXERCISE_SEED, OMBRIX_EXERCISE_STEPS and
// OMBRIX_EXERCISE_SECONDS choose the run.
TEST_F(WindowExerciserTest, DISABLED_FromTheEnvironment)
{
    auto number = [](char const* name, unsigned long long fallback) {
        char const* value = std::getenv(name);
        return value ? std::strtoull(value, nullptr, 10) : fallback;
    };
    exercise(number("OMBRIX_EXERCISE_SEED", 1), int(number("OMBRIX_EXERCISE_STEPS", 400)),
        int(number("OMBRIX_EXERCISE_SECONDS", 600)));
}

// The written-files rule: what the window may write, and what nobody asked for. A "-q" line
// whose source is a saved project derives its output beside it in out/.
TEST(WindowExerciserRulesTest, WrittenFilesAreThoseAskedFor)
{
    struct Case {
        char const* name;
        bool expected;
    };
    Case const cases[] = {
        { "out/p1.obxx", true },
        { "out/i3.jpg", true },
        { "out/l0.tif", true },
        { "batch/Ombrix_Result/IMG_0001-HDR_Default.jpg", true },
        { "in/road/road_0001-HDR_Default.tif", true },
        { "out/p1-HDR_Default.tif", true },
        { "out/p2-HDR_Dramatic.jpg", true },
        { "out/p1-HDR_Default.png", false },
        { "out/i3-HDR_Default.tif", false },
        { "out/missing/p.obxx", false },
        { "out/p1.png", false },
        { "cwd/p1.obxx", false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(ExerciserSupport::expectedOutput(c.name), c.expected) << c.name;
}

} // namespace
