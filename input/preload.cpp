// libzyrninput: interposes SDL window and input calls in the game process.
