// The button that opens a hit's own page on the case-law service, labelled with the service's
// name from the texts.

import { ExternalLink } from "lucide-react";
import { useTranslation } from "react-i18next";
import { researchApi } from "../api";
import { Button } from "../kit";

export interface OpenSourceButtonProps {
  /** The hit's address on the service. */
  url: string;
  variant?: "ghost" | "secondary";
  /** Shows the outside-link icon before the name. */
  icon?: boolean;
}

export function OpenSourceButton({ url, variant = "ghost", icon = false }: OpenSourceButtonProps) {
  const { t } = useTranslation();
  return (
    <Button
      variant={variant}
      data-action="open-source"
      onClick={() => void researchApi.openLink("courtlistener", url).catch(() => undefined)}
    >
      {icon ? <ExternalLink className="size-4" aria-hidden="true" /> : null}
      {t("research.sourceName")}
    </Button>
  );
}
