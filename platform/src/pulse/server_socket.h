#pragma once

namespace QuarnPlatform {

// Whether the sound server's local socket is there with a server behind it: one that accepts, or
// whose queue of connections waiting to be accepted is full for now. False when no socket is
// found, when none listens on it (a server that died left it behind) or when the server is
// reached another way than a local socket.
bool serverSocketListening();

}  // namespace QuarnPlatform
