// The system clipboard, plain text.

/** Writes a text to the clipboard and reports the outcome as a notice. */
export async function copyText(text: string, success: string, toast: (text: string) => void): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error('Clipboard unavailable');
    await navigator.clipboard.writeText(text);
    toast(success);
  } catch (e) {
    toast(String(e));
  }
}
