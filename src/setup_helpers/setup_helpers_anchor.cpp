// The folder's library is never empty, whatever it holds.
