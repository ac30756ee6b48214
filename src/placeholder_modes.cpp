// Modes whose operations are not in this build yet. (The listener now lives in
// src/listener/; nothing is left here.)
