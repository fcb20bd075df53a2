import { describe, expect, it } from "vitest";
import { fieldErrors, passwordSchema, profileSchema } from "./schemas";

const astral = "𝄞"; // one character, two UTF-16 units

function profile(over: Record<string, string> = {}) {
  return { full_name: "Ana Pérez", email: "ana@bufete.pr", firm_name: "Pérez & Asociados", bar_number: "12345", ...over };
}

describe("profileSchema", () => {
  it("valid values give no map at all", () => {
    expect(fieldErrors(profileSchema, profile())).toBeUndefined();
  });

  it.each([
    ["", "validation.required"],
    ["   \u00a0\n", "validation.required"],
    ["a".repeat(200), undefined],
    ["a".repeat(201), "validation.tooLong"],
    [astral.repeat(150), undefined],
    [astral.repeat(200), undefined],
    [astral.repeat(201), "validation.tooLong"],
    ["  " + "a".repeat(200) + "  ", undefined],
  ])("full name %j gives %j", (name, key) => {
    expect(fieldErrors(profileSchema, profile({ full_name: name }))?.full_name).toBe(key);
  });

  it.each([
    ["ana@bufete.pr", true],
    ["ana@bufete.p", false],
    [".ana@bufete.pr", false],
    ["ana.@bufete.pr", false],
    ["an..a@bufete.pr", false],
    ["ana'@bufete.pr", false],
    ["o'neil@bufete.pr", true],
    ["ana+work@bufete.pr", true],
    ["ana@-bufete.pr", false],
    ["ana@bufete-.pr", true],
    ["ana@bufete.p2", false],
    ["ana@localhost", false],
    ["ana@bufete.pr ", true],
    ["ANA@Bufete.PR", true],
    ["añá@bufete.pr", false],
    ["ana maria@bufete.pr", false],
    ["ana@sub.bufete.com", true],
  ])("email %j accepted: %j", (email, ok) => {
    expect(fieldErrors(profileSchema, profile({ email }))?.email).toBe(ok ? undefined : "validation.email");
  });

  it("an empty or too long email shows only the first message", () => {
    expect(fieldErrors(profileSchema, profile({ email: "" }))?.email).toBe("validation.required");
    expect(fieldErrors(profileSchema, profile({ email: "a".repeat(195) + "@b.com" }))?.email).toBe("validation.tooLong");
  });

  it("a missing field is required", () => {
    expect(fieldErrors(profileSchema, { email: "a@b.co" })).toEqual({
      full_name: "validation.required",
      firm_name: "validation.required",
      bar_number: "validation.required",
    });
  });
});

describe("passwordSchema", () => {
  it.each([
    ["a".repeat(9), "validation.passwordMin"],
    ["a".repeat(10), undefined],
    [astral.repeat(5), "validation.passwordMin"],
    [astral.repeat(10), undefined],
    [" abcdefgh ", undefined],
    [" abcdefg ", "validation.passwordMin"],
  ])("password %j gives %j", (password, key) => {
    expect(fieldErrors(passwordSchema, { password, confirm: password })?.password).toBe(key);
  });

  it("a short password with another confirmation reports both at once", () => {
    expect(fieldErrors(passwordSchema, { password: "abcde", confirm: "abcdx" })).toEqual({
      password: "validation.passwordMin",
      confirm: "validation.passwordMismatch",
    });
    expect(fieldErrors(passwordSchema, { password: "abcde", confirm: "abcde" })).toEqual({
      password: "validation.passwordMin",
    });
  });

  it("a long enough password must match its confirmation", () => {
    expect(fieldErrors(passwordSchema, { password: "0123456789", confirm: "0123456788" })).toEqual({
      confirm: "validation.passwordMismatch",
    });
  });
});
