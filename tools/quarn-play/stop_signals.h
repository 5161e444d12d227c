#pragma once

// SIGINT and SIGTERM ask the player to stop instead of ending the process, so that the render
// and the endpoint close (a WAV file's header is patched) before it exits.
void catchStopSignals();
// The signal that asked to stop, or 0.
int stopSignal();
