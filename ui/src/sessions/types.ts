// Shapes of what the session and billing commands answer, as the call layer types them.

export type {
  CaseChoice,
  Charge,
  CloseOption,
  ClosePreview,
  OpenSession,
  Pricing,
  RevisionType,
  Session,
  SessionLine,
  SessionRevision,
  SessionSnapshot,
  SessionToClose,
} from "../api";

