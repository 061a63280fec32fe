// The local model server's rows of the AI settings dialog: the status line,
// the model download and the switches that exclude each other. The dialog
// calls these; until the server client is written they leave the rows as the
// page skeleton has them.

// Shows the server's and the model's state in "ai-settings-ollama-status".
export async function refreshOllamaStatus() {}

// Installs the listeners of the server's rows once, when the dialog is wired.
export function wireOllamaSettings() {}
