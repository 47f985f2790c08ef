#pragma once
// Requests from outside to stop the program (signals, console events; see
// platform/Termination.h), delivered to the application's event loop.
#include <functional>

namespace dk {

// Arranges for onTerminate to run on the main thread, from its event loop,
// when the process is asked to stop. A request that arrives before the event
// loop runs is delivered once it runs; one that arrives once the application
// object is being destroyed, or after, is dropped. Main thread only, after the
// application object exists. A later call puts its onTerminate in place of
// the earlier one (the shell that runs now takes the requests); an empty one
// lets the requests go unanswered.
void OnTerminationRequest(std::function<void()> onTerminate);

} // namespace dk
