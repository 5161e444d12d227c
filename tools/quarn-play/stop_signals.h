#pragma once

// SIGINT and SIGTERM ask the player to stop instead of ending the process, so that the render
// and the endpoint close (a WAV file's header is patched) before it exits.
void catchStopSignals();
// The signal that asked to stop, or 0.
int stopSignal();

#if !defined(_WIN32)
// Readable once a stop signal came, so that a wait on it (poll) ends at once whichever thread
// took the signal; -1 before catchStopSignals, or when no pipe could be had.
int stopSignalFd();
#endif
