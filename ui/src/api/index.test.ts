import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), isInShell: () => true, listen: vi.fn() }));

import { invoke } from "../bridge";
import * as api from ".";

const invokeMock = vi.mocked(invoke);

// [area, method, command, argument keys in the order they must be sent]
const commands: [string, string, string, string[]][] = [
  ["appApi", "status", "app_status", []],
  ["appApi", "setLocale", "set_locale", ["locale"]],
  ["appApi", "setup", "setup", ["profile", "password", "locale"]],
  ["appApi", "unlock", "unlock", ["password"]],
  ["appApi", "recover", "recover", ["recoveryKey", "newPassword"]],
  ["appApi", "changePassword", "change_password", ["current", "newPassword"]],
  ["appApi", "lock", "lock", []],
  ["appApi", "tryAutoUnlock", "try_auto_unlock", []],
  ["appApi", "takeOverDataFolder", "take_over_data_folder", []],
  ["appApi", "setLockPolicy", "set_lock_policy", ["policy", "password"]],
  ["appApi", "getProfile", "get_profile", []],
  ["appApi", "untidiedExports", "untidied_exports", []],
  ["appApi", "endWaitingExport", "end_waiting_export", ["id"]],
  ["appApi", "updateProfile", "update_profile", ["profile"]],
  ["appApi", "backupNow", "backup_now", []],
  ["archivesApi", "listArchives", "list_archives", ["query", "kind"]],
  ["archivesApi", "createArchive", "create_archive", ["input"]],
  ["archivesApi", "getArchive", "get_archive", ["id"]],
  ["archivesApi", "updateArchive", "update_archive", ["id", "input"]],
  ["archivesApi", "openArchive", "open_archive", ["id"]],
  ["archivesApi", "currentSession", "current_session", []],
  ["archivesApi", "heartbeat", "heartbeat", []],
  ["archivesApi", "closePreview", "close_preview", ["sessionId"]],
  ["archivesApi", "closeSession", "close_session", ["sessionId", "lines", "summary", "caseId"]],
  ["archivesApi", "leaveSessionUnbilled", "leave_session_unbilled", ["sessionId"]],
  ["archivesApi", "listSessions", "list_sessions", ["archiveId"]],
  ["archivesApi", "archiveActivity", "archive_activity", ["archiveId"]],
  ["archivesApi", "caseStatusHistory", "case_status_history", ["archiveId"]],
  ["archivesApi", "verifyLog", "verify_log", []],
  ["archivesApi", "listRevisionTypes", "list_revision_types", ["includeInactive"]],
  ["archivesApi", "saveRevisionType", "save_revision_type", ["input"]],
  ["archivesApi", "getBillingSettings", "get_billing_settings", []],
  ["archivesApi", "saveBillingSettings", "save_billing_settings", ["settings"]],
  ["archivesApi", "listNotes", "list_notes", ["archiveId", "caseFilter"]],
  ["archivesApi", "createNote", "create_note", ["archiveId", "caseId", "body"]],
  ["archivesApi", "updateNote", "update_note", ["noteId", "body"]],
  ["archivesApi", "deleteNote", "delete_note", ["noteId"]],
  ["archivesApi", "noteRevisions", "note_revisions", ["noteId"]],
  ["archivesApi", "editSession", "edit_session", ["sessionId", "edit"]],
  ["archivesApi", "sessionRevisions", "session_revisions", ["sessionId"]],
  ["archivesApi", "setSessionAmounts", "set_session_amounts", ["sessionId", "amountsCents", "reason"]],
  ["archivesApi", "setArchivePhoto", "set_archive_photo", ["archiveId", "photo"]],
  ["archivesApi", "archivePhoto", "archive_photo", ["archiveId"]],
  ["archivesApi", "exportArchives", "export_archives", ["ids", "lang"]],
  ["archivesApi", "deleteArchives", "delete_archives", ["ids", "password"]],
  ["documentsApi", "list", "list_documents", ["archiveId", "caseFilter"]],
  ["documentsApi", "search", "search_documents", ["archiveId", "caseFilter", "query"]],
  ["documentsApi", "get", "get_document", ["id"]],
  ["documentsApi", "create", "create_document", ["archiveId", "caseId", "title", "bodyJson", "templateRef"]],
  ["documentsApi", "move", "move_document", ["id", "caseId"]],
  ["documentsApi", "copy", "copy_document", ["id", "caseId"]],
  ["documentsApi", "update", "update_document", ["id", "title", "bodyJson"]],
  ["documentsApi", "remove", "delete_document", ["id"]],
  ["documentsApi", "revisions", "document_revisions", ["id"]],
  ["documentsApi", "export", "export_document", ["id", "format", "lang", "fileName"]],
  ["documentsApi", "listTemplates", "list_templates", []],
  ["documentsApi", "saveTemplate", "save_template", ["input"]],
  ["documentsApi", "deleteTemplate", "delete_template", ["id"]],
  ["fieldsApi", "memory", "field_memory", ["archiveId"]],
  ["fieldsApi", "defaults", "list_field_defaults", []],
  ["fieldsApi", "saveDefault", "save_field_default", ["input"]],
  ["casesApi", "list", "list_cases", ["archiveId"]],
  ["casesApi", "create", "create_case", ["archiveId", "input"]],
  ["casesApi", "update", "update_case", ["id", "input"]],
  ["casesApi", "remove", "delete_case", ["id"]],
  ["attachmentsApi", "list", "list_attachments", ["archiveId", "caseFilter"]],
  ["attachmentsApi", "preview", "attachment_preview", ["id"]],
  ["attachmentsApi", "search", "search_attachments", ["archiveId", "caseFilter", "query"]],
  ["attachmentsApi", "pick", "pick_files", []],
  ["attachmentsApi", "nameClashes", "attachment_name_clashes", ["archiveId", "caseId", "names"]],
  ["attachmentsApi", "importPending", "import_pending", ["token", "archiveId", "caseId", "skip"]],
  ["attachmentsApi", "move", "move_attachment", ["id", "caseId"]],
  ["attachmentsApi", "copy", "copy_attachment", ["id", "caseId"]],
  ["attachmentsApi", "remove", "delete_attachment", ["id"]],
  ["attachmentsApi", "saveCopy", "save_attachment_copy", ["id"]],
  ["attachmentsApi", "annotations", "list_annotations", ["attachmentId"]],
  ["attachmentsApi", "annotate", "create_annotation", ["attachmentId", "anchor", "body"]],
  ["attachmentsApi", "updateAnnotation", "update_annotation", ["id", "anchor", "body"]],
  ["attachmentsApi", "deleteAnnotation", "delete_annotation", ["id"]],
  ["attachmentsApi", "annotationRevisions", "annotation_revisions", ["id"]],
  ["reportsApi", "run", "report", ["filter", "page"]],
  ["reportsApi", "export", "export_report", ["req"]],
  ["backupsApi", "create", "create_backup", []],
  ["backupsApi", "choose", "choose_backup", []],
  ["backupsApi", "restore", "restore_backup", ["token", "password"]],
  ["backupsApi", "giveUp", "cancel_restore", ["token"]],
  ["cloudApi", "state", "cloud_backup_state", []],
  ["cloudApi", "list", "cloud_backups", []],
  ["cloudApi", "backUpNow", "cloud_backup_now", []],
  ["cloudApi", "cancel", "cloud_backup_cancel", []],
  ["cloudApi", "setAuto", "cloud_backup_set_auto", ["on"]],
  ["cloudApi", "remove", "cloud_backup_delete", ["id"]],
  ["cloudApi", "fetch", "cloud_backup_fetch", ["id"]],
  ["cloudApi", "setSync", "cloud_sync_set", ["on"]],
  ["cloudApi", "syncNow", "cloud_sync_now", []],
  ["cloudApi", "syncBeforeClose", "cloud_sync_before_close", []],
  ["cloudApi", "lostWork", "sync_lost_work", []],
  ["cloudApi", "dismissLostWork", "sync_dismiss_lost_work", ["device", "id"]],
  ["exportsApi", "running", "running_exports", []],
  ["exportsApi", "stop", "stop_exports", []],
  ["researchApi", "settings", "research_settings", []],
  ["researchApi", "saveToken", "save_research_token", ["token"]],
  ["researchApi", "categories", "research_categories", []],
  ["researchApi", "courts", "research_courts", []],
  ["researchApi", "usage", "research_usage", []],
  ["researchApi", "search", "research_search", ["params"]],
  ["researchApi", "opinion", "research_opinion", ["id"]],
  ["researchApi", "cluster", "research_cluster", ["id"]],
  ["researchApi", "saveOpinion", "research_save_opinion", ["archiveId", "caseId", "hit"]],
  ["researchApi", "saveDocket", "research_save_docket", ["archiveId", "caseId", "hit"]],
  ["researchApi", "attachPdf", "research_attach_pdf", ["archiveId", "caseId", "path", "title"]],
  ["researchApi", "list", "list_research_items", ["archiveId", "caseFilter"]],
  ["researchApi", "get", "get_research_item", ["id"]],
  ["researchApi", "move", "move_research_item", ["id", "caseId"]],
  ["researchApi", "copy", "copy_research_item", ["id", "caseId"]],
  ["researchApi", "remove", "delete_research_item", ["id"]],
  ["researchApi", "addQuote", "add_research_quote", ["itemId", "opinionId", "quote", "note"]],
  ["researchApi", "updateQuote", "update_research_quote", ["id", "note"]],
  ["researchApi", "removeQuote", "delete_research_quote", ["id"]],
  ["researchApi", "quoteRevisions", "research_quote_revisions", ["id"]],
  ["researchApi", "openLink", "research_open_link", ["target", "path"]],
];

type AnyMethod = (...args: unknown[]) => Promise<unknown>;
function method(area: string, name: string): AnyMethod {
  const obj = (api as unknown as Record<string, Record<string, AnyMethod>>)[area];
  return obj[name];
}

beforeEach(() => {
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
  api.resetMediaBaseForTests();
});

describe("command-call layer", () => {
  // The backend's own list is checked against this module's commands by the C++ tests
  // (CommandList in src/commands/dispatcher_test.cpp), so no count is written here.
  it("covers every method of every backend area, each with a command of its own", () => {
    const names = new Set(commands.map((c) => c[2]));
    expect(names.size).toBe(commands.length);
    expect(names.has("media_base")).toBe(false);
    const areas = Object.keys(api).filter((k) => k.endsWith("Api") && k !== "updaterApi");
    const defined = areas.flatMap((a) =>
      Object.keys((api as unknown as Record<string, object>)[a]).map((m) => `${a}.${m}`));
    expect(defined.sort()).toEqual(commands.map(([a, m]) => `${a}.${m}`).sort());
  });

  it("sends the shell's updater calls with no arguments", async () => {
    await api.updaterApi.check();
    await api.updaterApi.install();
    await api.updaterApi.restart();
    expect(invokeMock.mock.calls).toEqual([
      [api.updaterCheckCommand, {}],
      [api.updaterInstallCommand, {}],
      [api.restartCommand, {}],
    ]);
  });

  it.each(commands)("%s.%s sends %s with exactly its keys in order", async (area, name, command, keys) => {
    const args = keys.map((k) => `${k}-value`);
    const answer = { answered: command };
    invokeMock.mockResolvedValueOnce(answer);
    const result = await method(area, name)(...args);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    const [sentCommand, sentArgs] = invokeMock.mock.calls[0];
    expect(sentCommand).toBe(command);
    expect(Object.keys(sentArgs ?? {})).toEqual(keys);
    expect(Object.values(sentArgs ?? {})).toEqual(args);
    expect(invokeMock.mock.calls[0]).toHaveLength(2); // no options beyond name and arguments
    expect(result).toBe(answer);
  });

  it("importPending fills skip with an empty list when the caller gives none", async () => {
    await api.attachmentsApi.importPending(7, "a1", "c1");
    expect(invokeMock).toHaveBeenCalledWith("import_pending", { token: 7, archiveId: "a1", caseId: "c1", skip: [] });
  });

  it("openLink always sends path, null when the caller gives none", async () => {
    await api.researchApi.openLink("courtlistener_register");
    expect(invokeMock).toHaveBeenCalledWith("research_open_link", { target: "courtlistener_register", path: null });
  });

  it("a method without parameters sends an empty object", async () => {
    await api.cloudApi.syncNow();
    expect(invokeMock.mock.calls[0][1]).toEqual({});
  });

  it("rejects with the error object as received", async () => {
    const error = { code: "locked", message: "locked", detail: null, retry_after: null, values: null };
    invokeMock.mockRejectedValueOnce(error);
    await expect(api.appApi.getProfile()).rejects.toBe(error);
  });

  it("rejects with the shell's plain-text refusal as received", async () => {
    invokeMock.mockRejectedValueOnce("invalid args `id` for command `get_archive`");
    const failure = await api.archivesApi.getArchive("x").catch((e: unknown) => e);
    expect(failure).toBe("invalid args `id` for command `get_archive`");
    expect(api.isCommandError(failure)).toBe(false);
  });
});

describe("helpers", () => {
  it.each([
    ["all", null],
    ["general", null],
    ["0190a1b2-case", "0190a1b2-case"],
    ["", ""],
  ])("caseIdOfFilter(%j) is %j", (filter, expected) => {
    expect(api.caseIdOfFilter(filter)).toBe(expected);
  });

  it.each([
    [null, false],
    ["locked", false],
    [{}, false],
    [{ code: 3 }, false],
    [{ code: "locked" }, true],
  ])("isCommandError(%j) is %j", (value, expected) => {
    expect(api.isCommandError(value)).toBe(expected);
  });

  it("vaultUrl percent-encodes the id under vault://localhost", () => {
    expect(api.vaultUrl("abc-1")).toBe("vault://localhost/abc-1");
    expect(api.vaultUrl("a/b c")).toBe("vault://localhost/a%2Fb%20c");
  });

  it("two mediaUrl calls before the answer share one media_base request", async () => {
    let answer: (v: unknown) => void = () => {};
    invokeMock.mockReturnValueOnce(new Promise((r) => (answer = r)));
    const first = api.mediaUrl("one");
    const second = api.mediaUrl("two");
    answer("http://127.0.0.1:4242/tok");
    expect(await first).toBe("http://127.0.0.1:4242/tok/one");
    expect(await second).toBe("http://127.0.0.1:4242/tok/two");
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock).toHaveBeenCalledWith("media_base", {});
    await api.mediaUrl("three");
    expect(invokeMock).toHaveBeenCalledTimes(1);
  });

  it("a rejected media_base is not kept: the next mediaUrl asks again", async () => {
    invokeMock.mockRejectedValueOnce("backend state not available");
    await expect(api.mediaUrl("one")).rejects.toBe("backend state not available");
    invokeMock.mockResolvedValueOnce("http://127.0.0.1:9/t");
    await expect(api.mediaUrl("one")).resolves.toBe("http://127.0.0.1:9/t/one");
    expect(invokeMock).toHaveBeenCalledTimes(2);
  });

  it("shares constants with the screens", () => {
    expect(api.lockMinuteChoices).toEqual([5, 15, 60, 480]);
    expect(api.caseStatuses).toEqual(["open", "pending", "on_hold", "closed"]);
    expect(api.cloudBackupEvent).toBe("cloud-backup");
    expect(api.syncMergedEvent).toBe("sync-merged");
  });
});
