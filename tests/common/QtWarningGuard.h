#pragma once

// A Qt message handler that fails the running test on warnings that hide faults:
// style-sheet parse errors, connectSlotsByName without a matching signal and failed
// QObject::connect calls. Other messages go to the previous handler.

void installQtWarningGuard();
