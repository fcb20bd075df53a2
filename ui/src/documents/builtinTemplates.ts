// The twelve templates the program carries: six kinds of document, each in Spanish and in
// English, written in the template markup. The two languages of a kind share one outline and
// the same fields in the same order.

import { parseTemplateMarkup } from "./markup";
import type { JsonNode } from "./fields";

export const templateCategories = ["services", "affidavit", "power", "demand", "motion", "nda"] as const;
export type TemplateCategory = (typeof templateCategories)[number];

/** Every category a chooser offers: the known ones, then "other". */
export const categoryChoices: readonly string[] = [...templateCategories, "other"];

export interface BuiltinTemplate {
  id: string;
  category: TemplateCategory;
  locale: "es" | "en";
  name: string;
  description: string;
  markup: string;
}

const LINE = "______________________________";

const servicesEs = `# CONTRATO DE SERVICIOS PROFESIONALES

:: En {{custom.city|Ciudad}}, a {{date.today}}.

## COMPARECEN

**DE UNA PARTE:** {{lawyer.full_name}}, abogado(a) con número de colegiado {{lawyer.bar_number}}, en nombre propio y en representación de {{lawyer.firm_name}}, en adelante «el Abogado».

**DE OTRA PARTE:** {{client.name}}, con identificación {{client.id_number}} y domicilio en {{client.address}}, en adelante «el Cliente».

Ambas partes se reconocen capacidad legal suficiente para obligarse y, de común acuerdo, otorgan el presente contrato.

## ACUERDAN

1. **Objeto.** El Abogado prestará al Cliente los servicios legales de asesoría y representación relacionados con {{custom.matter|Asunto o caso}}.
2. **Honorarios.** El Cliente pagará por dichos servicios {{custom.fee|Honorarios (tarifa o suma)}}, más los gastos necesarios debidamente justificados.
3. **Forma de pago.** Los honorarios se pagarán de la siguiente manera: {{custom.payment_terms|Forma y fechas de pago}}.
4. **Obligaciones del Cliente.** El Cliente entregará a tiempo la información y los documentos veraces que se le soliciten y comunicará cualquier cambio relevante para el asunto.
5. **Confidencialidad.** El Abogado guardará secreto profesional sobre toda la información que reciba con motivo de este encargo.
6. **Resultado.** El Abogado se obliga a actuar con diligencia profesional, pero no garantiza un resultado determinado.
7. **Terminación.** Cualquiera de las partes podrá dar por terminado este contrato mediante aviso por escrito a la otra; el Cliente pagará los servicios prestados hasta esa fecha.

Y en prueba de conformidad, las partes firman el presente contrato en el lugar y la fecha indicados.

${LINE}
{{lawyer.full_name}}
Colegiado núm. {{lawyer.bar_number}}

${LINE}
{{client.name}}`;

const servicesEn = `# LEGAL SERVICES AGREEMENT

:: In {{custom.city|City}}, on {{date.today}}.

## PARTIES

**ON THE ONE HAND:** {{lawyer.full_name}}, attorney at law with bar number {{lawyer.bar_number}}, on their own behalf and on behalf of {{lawyer.firm_name}}, hereinafter "the Attorney".

**ON THE OTHER HAND:** {{client.name}}, with ID number {{client.id_number}} and address at {{client.address}}, hereinafter "the Client".

Both parties acknowledge that they have the legal capacity to enter into this agreement and, by mutual consent, execute it.

## AGREE

1. **Scope.** The Attorney shall provide the Client with legal advice and representation in connection with {{custom.matter|Matter or case}}.
2. **Fees.** The Client shall pay for these services {{custom.fee|Fees (rate or amount)}}, plus the necessary expenses duly documented.
3. **Payment terms.** The fees shall be paid as follows: {{custom.payment_terms|Payment method and dates}}.
4. **Client's obligations.** The Client shall provide in good time the truthful information and documents requested and report any change relevant to the matter.
5. **Confidentiality.** The Attorney shall keep in professional confidence all information received in the course of this engagement.
6. **Outcome.** The Attorney undertakes to act with professional diligence but does not guarantee any particular result.
7. **Termination.** Either party may terminate this agreement by written notice to the other; the Client shall pay for the services rendered up to that date.

In witness whereof, the parties sign this agreement at the place and on the date stated above.

${LINE}
{{lawyer.full_name}}
Bar number {{lawyer.bar_number}}

${LINE}
{{client.name}}`;

const affidavitEs = `# DECLARACIÓN JURADA

Yo, **{{client.name}}**, mayor de edad, {{custom.civil_status|estado civil}}, {{client.occupation}}, con identificación {{client.id_number}} y vecino(a) de {{client.address}}, bajo juramento declaro:

1. Que mi nombre y circunstancias personales son los arriba indicados.
2. Que {{custom.fact_1|Primer hecho declarado}}.
3. Que {{custom.fact_2|Segundo hecho declarado}}.
4. Que todo lo declarado es cierto y me consta de propio conocimiento.

Y para que así conste, firmo la presente en {{custom.city|Ciudad}}, a {{date.today}}.

:: ${LINE}
:: {{client.name}}
:: Declarante

---

**Affidávit núm. {{custom.affidavit_no|Núm. de affidávit}}**

Jurado y suscrito ante mí por {{client.name}}, de las circunstancias personales antes indicadas, a quien identifiqué mediante {{custom.id_method|Método de identificación}}, en {{custom.city|Ciudad}}, a {{date.today}}.

>> ${LINE}
>> Notario(a) Público(a)`;

const affidavitEn = `# AFFIDAVIT

I, **{{client.name}}**, of legal age, {{custom.civil_status|marital status}}, {{client.occupation}}, with ID number {{client.id_number}} and residing at {{client.address}}, being duly sworn, state:

1. That my name and personal circumstances are as stated above.
2. That {{custom.fact_1|First fact stated}}.
3. That {{custom.fact_2|Second fact stated}}.
4. That everything stated herein is true and within my personal knowledge.

In witness whereof, I sign this statement in {{custom.city|City}}, on {{date.today}}.

:: ${LINE}
:: {{client.name}}
:: Affiant

---

**Affidavit No. {{custom.affidavit_no|Affidavit number}}**

Sworn to and subscribed before me by {{client.name}}, of the personal circumstances stated above, whom I identified by {{custom.id_method|Identification method}}, in {{custom.city|City}}, on {{date.today}}.

>> ${LINE}
>> Notary Public`;

const powerEs = `# PODER ESPECIAL

:: En {{custom.city|Ciudad}}, a {{date.today}}.

Yo, **{{client.name}}**, con identificación {{client.id_number}} y domicilio en {{client.address}}, en adelante «el/la Poderdante», otorgo poder especial, amplio y suficiente a **{{custom.agent_name|Nombre del apoderado}}**, con identificación {{custom.agent_id|Identificación del apoderado}}, en adelante «el/la Apoderado(a)», para que en mi nombre y representación realice los siguientes actos:

- {{custom.power_1|Primer acto autorizado}}
- {{custom.power_2|Segundo acto autorizado}}

Para el cumplimiento de este encargo, el/la Apoderado(a) podrá firmar los documentos públicos y privados que sean necesarios. Este poder estará vigente hasta {{custom.valid_until|Fecha o condición de vencimiento}}, salvo que sea revocado antes por escrito.

${LINE}
{{client.name}}
Poderdante

Acepto el poder que antecede.

${LINE}
{{custom.agent_name|Nombre del apoderado}}
Apoderado(a)`;

const powerEn = `# SPECIAL POWER OF ATTORNEY

:: In {{custom.city|City}}, on {{date.today}}.

I, **{{client.name}}**, with ID number {{client.id_number}} and address at {{client.address}}, hereinafter "the Principal", hereby grant a special power of attorney to **{{custom.agent_name|Agent's name}}**, with ID number {{custom.agent_id|Agent's ID}}, hereinafter "the Agent", to perform the following acts in my name and on my behalf:

- {{custom.power_1|First authorized act}}
- {{custom.power_2|Second authorized act}}

To carry out this mandate, the Agent may sign any public or private documents that are necessary. This power of attorney shall remain in force until {{custom.valid_until|Expiration date or condition}}, unless revoked earlier in writing.

${LINE}
{{client.name}}
Principal

I accept the foregoing power of attorney.

${LINE}
{{custom.agent_name|Agent's name}}
Agent`;

const demandEs = `>> {{custom.city|Ciudad}}, {{date.today}}

**{{custom.debtor_name|Nombre del deudor}}**
{{custom.debtor_address|Dirección del deudor}}

**Asunto: Requerimiento de pago**
Referencia: {{archive.reference}}

Estimado(a) señor(a):

En representación de mi cliente, **{{client.name}}**, le comunico que a la fecha usted adeuda la cantidad de **{{custom.amount|Cantidad adeudada}}**, que tiene su origen en {{custom.debt_origin|Origen de la deuda (factura, contrato, etc.)}}.

Por medio de la presente le requiero que pague dicha cantidad en un plazo de **{{custom.deadline_days|Días}} días** a partir del recibo de esta carta, mediante {{custom.payment_method|Forma de pago}}.

De no recibir el pago en el plazo indicado, mi cliente se reserva el derecho de ejercer las acciones legales que correspondan para cobrar la deuda, con los gastos, costas e intereses que procedan.

Si tiene alguna duda o desea aclarar esta reclamación, puede comunicarse conmigo en los datos que aparecen abajo.

Atentamente,

${LINE}
{{lawyer.full_name}}
Colegiado núm. {{lawyer.bar_number}}
{{lawyer.firm_name}}
{{lawyer.email}}`;

const demandEn = `>> {{custom.city|City}}, {{date.today}}

**{{custom.debtor_name|Debtor's name}}**
{{custom.debtor_address|Debtor's address}}

**Re: Demand for payment**
Reference: {{archive.reference}}

Dear Sir or Madam:

On behalf of my client, **{{client.name}}**, I hereby notify you that you currently owe the amount of **{{custom.amount|Amount owed}}**, which arises from {{custom.debt_origin|Origin of the debt (invoice, contract, etc.)}}.

I hereby demand that you pay this amount within **{{custom.deadline_days|Days}} days** of receipt of this letter, by {{custom.payment_method|Payment method}}.

If payment is not received within that time, my client reserves the right to take the legal action necessary to collect the debt, together with any applicable costs, fees and interest.

Should you have any questions or wish to clarify this claim, you may contact me at the details below.

Sincerely,

${LINE}
{{lawyer.full_name}}
Bar number {{lawyer.bar_number}}
{{lawyer.firm_name}}
{{lawyer.email}}`;

const motionEs = `:: **{{custom.court|Nombre del tribunal}}**
:: {{custom.court_section|Sala o sección}}

{{custom.plaintiff|Parte demandante}}
Parte demandante

v.

{{custom.defendant|Parte demandada}}
Parte demandada

>> Caso núm.: {{archive.reference}}
>> Sobre: {{custom.subject|Materia}}

# {{custom.motion_title|TÍTULO DE LA MOCIÓN}}

AL HONORABLE TRIBUNAL:

Comparece la parte {{custom.party_role|demandante / demandada}}, **{{client.name}}**, por conducto de su representación legal que suscribe, y respetuosamente expone y solicita:

1. {{custom.fact_1|Primer fundamento}}
2. {{custom.fact_2|Segundo fundamento}}
3. {{custom.fact_3|Tercer fundamento}}

**POR TODO LO CUAL,** se solicita respetuosamente a este Honorable Tribunal que {{custom.request|Remedio solicitado}}, con cualquier otro pronunciamiento que en derecho proceda.

RESPETUOSAMENTE SOMETIDO.

En {{custom.city|Ciudad}}, a {{date.today}}.

>> ${LINE}
>> {{lawyer.full_name}}
>> Colegiado núm. {{lawyer.bar_number}}
>> {{lawyer.firm_name}}
>> {{lawyer.email}}`;

const motionEn = `:: **{{custom.court|Name of the court}}**
:: {{custom.court_section|Division or part}}

{{custom.plaintiff|Plaintiff}}
Plaintiff

v.

{{custom.defendant|Defendant}}
Defendant

>> Case No.: {{archive.reference}}
>> Re: {{custom.subject|Subject matter}}

# {{custom.motion_title|TITLE OF THE MOTION}}

TO THE HONORABLE COURT:

Comes now the {{custom.party_role|plaintiff / defendant}}, **{{client.name}}**, through the undersigned counsel, and respectfully states and prays:

1. {{custom.fact_1|First ground}}
2. {{custom.fact_2|Second ground}}
3. {{custom.fact_3|Third ground}}

**WHEREFORE,** it is respectfully requested that this Honorable Court {{custom.request|Relief requested}}, together with any other relief that is just and proper.

RESPECTFULLY SUBMITTED.

In {{custom.city|City}}, on {{date.today}}.

>> ${LINE}
>> {{lawyer.full_name}}
>> Bar number {{lawyer.bar_number}}
>> {{lawyer.firm_name}}
>> {{lawyer.email}}`;

const ndaEs = `# ACUERDO DE CONFIDENCIALIDAD

:: En {{custom.city|Ciudad}}, a {{date.today}}.

**PARTE REVELADORA:** {{client.name}}, con identificación {{client.id_number}} y domicilio en {{client.address}}, representada por {{entity.representative_name}}, en su calidad de {{entity.representative_title}}.

**PARTE RECEPTORA:** {{custom.recipient|Nombre de la parte receptora}}.

## ACUERDAN

1. **Información confidencial.** Es información confidencial toda información técnica, comercial, financiera o de cualquier otra naturaleza que la Parte Reveladora entregue a la Parte Receptora con el propósito de {{custom.purpose|Propósito del intercambio de información}}.
2. **Obligaciones.** La Parte Receptora usará la información confidencial solo para ese propósito, no la revelará a terceros sin consentimiento escrito y la protegerá con al menos el mismo cuidado que aplica a la suya.
3. **Exclusiones.** No es confidencial la información que sea pública sin culpa de la Parte Receptora, que esta ya conociera legítimamente o que deba revelar por orden de una autoridad competente.
4. **Devolución o destrucción.** Al terminar este acuerdo, o cuando la Parte Reveladora lo pida, la Parte Receptora devolverá o destruirá la información confidencial y sus copias.
5. **Vigencia.** Este acuerdo estará vigente durante {{custom.term|Plazo de vigencia}} a partir de su firma.

${LINE}
{{client.name}}
Parte reveladora

${LINE}
{{custom.recipient|Nombre de la parte receptora}}
Parte receptora`;

const ndaEn = `# NON-DISCLOSURE AGREEMENT

:: In {{custom.city|City}}, on {{date.today}}.

**DISCLOSING PARTY:** {{client.name}}, with ID number {{client.id_number}} and address at {{client.address}}, represented by {{entity.representative_name}}, in their capacity as {{entity.representative_title}}.

**RECEIVING PARTY:** {{custom.recipient|Receiving party's name}}.

## AGREE

1. **Confidential information.** Confidential information means all technical, commercial, financial or other information that the Disclosing Party provides to the Receiving Party for the purpose of {{custom.purpose|Purpose of the disclosure}}.
2. **Obligations.** The Receiving Party shall use the confidential information only for that purpose, shall not disclose it to third parties without written consent and shall protect it with at least the same care it applies to its own.
3. **Exclusions.** Information is not confidential if it becomes public through no fault of the Receiving Party, was already lawfully known to it, or must be disclosed by order of a competent authority.
4. **Return or destruction.** When this agreement ends, or at the Disclosing Party's request, the Receiving Party shall return or destroy the confidential information and all copies of it.
5. **Term.** This agreement shall remain in force for {{custom.term|Term}} from the date of its signature.

${LINE}
{{client.name}}
Disclosing party

${LINE}
{{custom.recipient|Receiving party's name}}
Receiving party`;

export const builtinTemplates: readonly BuiltinTemplate[] = [
  {
    id: "services-es",
    category: "services",
    locale: "es",
    name: "Contrato de servicios profesionales",
    description: "Contratación de servicios legales: objeto, honorarios, obligaciones y terminación.",
    markup: servicesEs,
  },
  {
    id: "services-en",
    category: "services",
    locale: "en",
    name: "Legal services agreement",
    description: "Engagement of legal services: scope, fees, obligations and termination.",
    markup: servicesEn,
  },
  {
    id: "affidavit-es",
    category: "affidavit",
    locale: "es",
    name: "Declaración jurada",
    description: "Declaración bajo juramento de hechos por el/la declarante, con espacio para el notario.",
    markup: affidavitEs,
  },
  {
    id: "affidavit-en",
    category: "affidavit",
    locale: "en",
    name: "Affidavit",
    description: "Sworn statement of facts by the affiant, with a notary jurat.",
    markup: affidavitEn,
  },
  {
    id: "power-es",
    category: "power",
    locale: "es",
    name: "Poder especial",
    description: "Autorización a un apoderado para actos específicos en nombre del/de la poderdante.",
    markup: powerEs,
  },
  {
    id: "power-en",
    category: "power",
    locale: "en",
    name: "Special power of attorney",
    description: "Authorizes an agent to perform specific acts on behalf of the principal.",
    markup: powerEn,
  },
  {
    id: "demand-es",
    category: "demand",
    locale: "es",
    name: "Carta de requerimiento de pago",
    description: "Reclamación extrajudicial de una deuda con plazo para pagar.",
    markup: demandEs,
  },
  {
    id: "demand-en",
    category: "demand",
    locale: "en",
    name: "Demand letter for payment",
    description: "Out-of-court demand for payment of a debt with a deadline.",
    markup: demandEn,
  },
  {
    id: "motion-es",
    category: "motion",
    locale: "es",
    name: "Moción / escrito al tribunal",
    description: "Estructura general de un escrito: epígrafe, exposición, súplica y firma.",
    markup: motionEs,
  },
  {
    id: "motion-en",
    category: "motion",
    locale: "en",
    name: "Motion to the court",
    description: "General structure of a court filing: caption, grounds, prayer and signature.",
    markup: motionEn,
  },
  {
    id: "nda-es",
    category: "nda",
    locale: "es",
    name: "Acuerdo de confidencialidad",
    description: "Protección de información confidencial compartida entre dos partes.",
    markup: ndaEs,
  },
  {
    id: "nda-en",
    category: "nda",
    locale: "en",
    name: "Non-disclosure agreement",
    description: "Protects confidential information shared between two parties.",
    markup: ndaEn,
  },
];

/** The editor document of a built-in, parsed in its own language. */
export function builtinBody(template: BuiltinTemplate): JsonNode {
  return parseTemplateMarkup(template.markup, template.locale);
}

const FIELD_WITH_LABEL = /\{\{(custom\.[A-Za-z0-9_.]+)\|([^}]+)\}\}/g;

/**
 * The labelled custom fields of the built-ins of one language, each key with the label of its
 * first occurrence, the templates taken in their order.
 */
export function builtinCustomFields(language: string): Map<string, string> {
  const fields = new Map<string, string>();
  for (const template of builtinTemplates) {
    if (template.locale !== language) continue;
    for (const match of template.markup.matchAll(FIELD_WITH_LABEL)) {
      if (!fields.has(match[1])) fields.set(match[1], match[2]);
    }
  }
  return fields;
}
