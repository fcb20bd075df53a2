// The saved-research records as the backend answers them (the members the screens read), as the
// call layer types them.

export type {
  ResearchItem,
  ResearchItemDetail,
  ResearchQuote,
  ResearchQuoteRevision,
  SavedContent,
  SavedDocketHit,
  SavedFiling,
  SavedOpinion,
  SavedOpinionHit,
} from "../api";
