/** True when a language code means English (it begins with "en"); every other code means Spanish. */
export function isEnglish(language: string): boolean {
  return language.startsWith("en");
}
